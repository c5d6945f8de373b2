// What the program needs from the target it is built for, apart from the
// window system (window_system.h): its process set up, a file opened for
// reading, the libraries GLFW loads kept, and the program's run: its steps
// and the frame loop. The build chooses one file per concern for each target:
//   process_posix.cpp      the Linux desktop and the browser (Emscripten is POSIX)
//   process_windows.cpp    Windows
//   frame_loop_desktop.cpp the Linux desktop and Windows
//   frame_loop_browser.cpp the browser
#pragma once

#include <cstddef>

struct GLFWwindow;

// First thing in main: the standard streams as the program needs them.
void prepare_process();

// Once the start-up has printed all the program prints, as the frame loop
// begins: what the streams needed only for it goes (on Windows, a command
// prompt's console borrowed to print to, whose Ctrl+C and close would
// otherwise end the program).
void start_up_printed();

// Opens a file to read; on failure returns -1 and points *why at the cause.
int open_for_reading(const char* path, const char** why);

// Right after glfwInit: the libraries GLFW loaded stay loaded until the
// process ends, where freeing them is not safe.
void keep_glfw_libraries_loaded();

// One frame; returns whether the picture goes on changing by itself (the
// blades turn), or stands still until an input or the window changes it.
using FrameFunction = bool (*)(GLFWwindow* window);
using RebuildFunction = void (*)();
using ResumeFunction = void (*)();

// Runs frame until the window is asked to close. On the desktop it then
// returns, and the caller ends GLFW: it draws every frame there. In the
// browser it never returns: the browser calls frame once a frame while the
// picture changes, and after a frame that says it stands still, none until
// something changes what the page shows (an input, a resize or a turn, a
// new pixel ratio, the page shown again, a restored context); resume is
// then called before the next frame (nothing has moved meanwhile). A close
// request ends the process with status 0, GLFW left as it is (Emscripten's
// glfwTerminate shrinks the canvas to one pixel; the last frame is to stay
// on the page). Where the GPU objects can be lost with the context (the
// browser's WebGL), rebuild is called once a new context is there; null
// when there is nothing to rebuild.
void run_frame_loop(GLFWwindow* window, FrameFunction frame, RebuildFunction rebuild,
                    ResumeFunction resume);

// One step of the program's run; false when the run cannot go on (the step
// has said why).
using RunStep = bool (*)();

// Runs steps in order until one fails. On the desktop they run one after the
// other and it returns whether all of them succeeded. In the browser each
// step runs in a task of its own, so that the page paints and answers its
// input between them rather than wait for the whole start in one long task;
// it never returns there: a failed step ends the process with status 1, and
// the last step is the frame loop. The steps are copied.
bool run_in_steps(const RunStep* steps, std::size_t count);
