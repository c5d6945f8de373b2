// MarvolaSol: an animated windmill in a 640 x 480 window. Space (on release)
// starts and stops the blades, a left click reverses them, Escape closes.
#include <cstdio>
#include <iterator>

#include "animation.h"
#include "common/utils.h"
#include "geometry.h"
#include "platform/target.h"
#include "platform/window_system.h"
#include "scene.h"

namespace {

// Relative to the working directory: the program runs from a directory beside
// the shader pair (the build directory).
const char* trans_vertex_shader = "../trans.vert";
const char* trans_frag_shader = "../trans.frag";

void display()
{
    // The clear colour is never set: GL's initial black. Sky and grass cover
    // the whole viewport anyway.
    glClear(GL_COLOR_BUFFER_BIT);
    render_scene();
    glFlush();
}

void build_program()
{
    ShaderEntry shaders[] = {
        {GL_VERTEX_SHADER, trans_vertex_shader, 0},
        {GL_FRAGMENT_SHADER, trans_frag_shader, 0},
        {GL_NONE, nullptr, 0},
    };
    // A failed build has been reported; the window stays up regardless.
    trans_program = LoadShaders(shaders);
    trans_vPos = glGetAttribLocation(trans_program, "vPosition");
    trans_vCol = glGetAttribLocation(trans_program, "vColor");
    trans_model_mat_loc = glGetUniformLocation(trans_program, "model_matrix");
}

// The GPU objects, built again in a new context after the old one was lost.
void rebuild_gpu_objects()
{
    build_geometry();
    build_program();
}

// One turn of the frame loop. The handlers run inside the poll, and what
// they change reaches the blades in the step right after it; the frame drawn
// next shows it. The picture goes on changing while the blades turn.
bool run_frame(GLFWwindow* frame_window)
{
    display();
    glfwPollEvents();
    advance_animation(glfwGetTime());
    present_frame(frame_window); // glfwSwapBuffers, paced by the compositor on Wayland
    return anim;
}

// After a rest of the frame loop (the page draws nothing while the blades
// stand still), the next step counts from now: the blades did not move
// meanwhile, and turn from where they stood.
void restart_the_step()
{
    elTime = glfwGetTime();
}

GLFWwindow* window = nullptr;

bool open_the_window()
{
    window = CreateWindow("Marvola 2022");
    if (window == nullptr) {
        std::fprintf(stderr, "ERROR: could not open window with GLFW3\n");
        glfwTerminate();
        return false;
    }
    std::printf("OpenGL window successfully created\n");

    glfwSetKeyCallback(window, key_callback);
    glfwSetMouseButtonCallback(window, mouse_callback);
    elTime = glfwGetTime(); // before the build, which the first step may span
    return true;
}

bool build_the_meshes()
{
    build_geometry();
    return true;
}

bool build_the_program()
{
    build_program();
    prepare_presenting(window);
    return true;
}

bool run_until_closed()
{
    // No swap interval and no cap (but on Wayland, where the compositor
    // paces the frames): the blades move by measured time.
    run_frame_loop(window, run_frame, rebuild_gpu_objects, restart_the_step);
    glfwTerminate();
    return true;
}

} // namespace

int main(int /*argc*/, char** /*argv*/)
{
    prepare_process(); // the standard streams open, output by line

    const RunStep steps[] = {open_the_window, build_the_meshes, build_the_program,
                             run_until_closed};
    return run_in_steps(steps, std::size(steps)) ? 0 : 1;
}
