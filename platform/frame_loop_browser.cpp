// The program's run in the browser: its steps each in a task of its own, and
// the frame loop, which the browser calls once a frame (a while loop would
// never hand control back to the page) while the picture changes, and
// which rests, asking for no frame, while it stands still. Around each
// frame the canvas' drawing buffer follows the page, and a lost WebGL
// context is claimed so that the browser restores it.
#include "platform/target.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <cmath>
#include <cstdlib>
#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/html5.h>
#include <vector>

namespace {

std::vector<RunStep> steps_to_run;
std::size_t next_step = 0;
FrameFunction frame_function = nullptr;
RebuildFunction rebuild_function = nullptr;
ResumeFunction resume_function = nullptr;
// The loop asks for no frame: the last one drew a still picture, and
// nothing has changed what the page shows since.
bool resting = false;

// The canvas' drawing buffer, in device pixels. The page sizes the canvas in
// CSS pixels (640 x 480, or less on a narrow screen); the buffer follows that
// size times the device pixel ratio, so a dense screen gets a sharp picture,
// and the viewport covers it. At a ratio of 1 on a wide page it is the
// desktop's 640 x 480. Checked every frame: zoom or another screen changes
// the ratio, a turned phone the CSS size. Checked against the canvas itself,
// not a size kept here: on a change of ratio, the GLFW of newer Emscriptens
// (Debian 13's 3.1.69; not 3.1.6) sets the buffer back to the CSS size.
// Whether the buffer is the size the page asks for now; where not, that
// size. (A canvas not laid out asks for none.)
bool buffer_fits(int* width, int* height)
{
    double css_width = 0;
    double css_height = 0;
    if (emscripten_get_element_css_size("#canvas", &css_width, &css_height) !=
        EMSCRIPTEN_RESULT_SUCCESS)
        return true;
    const double ratio = emscripten_get_device_pixel_ratio();
    *width = static_cast<int>(std::lround(css_width * ratio));
    *height = static_cast<int>(std::lround(css_height * ratio));
    int buffer_width = 0;
    int buffer_height = 0;
    emscripten_get_canvas_element_size("#canvas", &buffer_width, &buffer_height);
    return *width <= 0 || *height <= 0 || (*width == buffer_width && *height == buffer_height);
}

void fit_buffer_to_display()
{
    int width = 0;
    int height = 0;
    if (buffer_fits(&width, &height))
        return;
    emscripten_set_canvas_element_size("#canvas", width, height);
    glViewport(0, 0, width, height);
}

// The browser may drop the WebGL context (memory pressure, a GPU reset).
// Claiming the loss lets it restore the context later; the GPU objects
// belonged to the lost one and are built again, while whatever is no GL
// object (the blades' state) goes on as it was.
EM_BOOL claim_lost_context(int /*event*/, const void* /*reserved*/, void* /*data*/)
{
    return EM_TRUE;
}

// Something changed what the page shows (see watch_the_page): a resting
// loop goes on, from its next frame.
void page_changed()
{
    if (!resting)
        return;
    resting = false;
    if (resume_function != nullptr)
        resume_function();
    emscripten_resume_main_loop();
}

EM_BOOL rebuild_on_restore(int /*event*/, const void* /*reserved*/, void* /*data*/)
{
    rebuild_function();
    // A new context's viewport is its buffer's size, which is the canvas'.
    fit_buffer_to_display();
    page_changed();
    return EM_TRUE;
}

// Once a second, the buffer held to the page's size while the loop rests:
// a change of the pixel ratio may come with no event the page watches (a
// browser emulating another screen sends no resize, and the GLFW of
// Emscripten 3.1.6 none of its own), and a buffer that no longer fits wakes
// the loop. The timer also keeps the run: the runtime ends a run with nothing
// pending (the build exits it, so that main's status reaches the page),
// and a resting loop has no frame pending.
void check_while_resting(void* /*data*/)
{
    int width = 0;
    int height = 0;
    if (resting && !buffer_fits(&width, &height))
        page_changed();
    emscripten_set_timeout(check_while_resting, 1000.0, nullptr);
}

// A close request ends the run as the desktop loop does, but without
// glfwTerminate (see run_frame_loop), whatever the timer holds. A frame
// that draws a still picture is the last until something changes it.
void browser_frame(void* window)
{
    auto* const glfw_window = static_cast<GLFWwindow*>(window);
    if (glfwWindowShouldClose(glfw_window) != 0) {
        emscripten_cancel_main_loop();
        emscripten_force_exit(0);
    }
    fit_buffer_to_display();
    if (!frame_function(glfw_window)) {
        resting = true;
        emscripten_pause_main_loop();
    }
}

// What changes what the page shows while its picture stands still, each
// then calling marvola_page_changed: the program's keys (the window's,
// after the window system's own handlers, which come first) and the
// canvas' presses and touches, a resize or a turn of the phone, a new pixel
// ratio (the present one's media query no longer matching: the GLFW of
// newer Emscriptens sets the buffer back to the CSS size on it, which
// clears the picture, so the loop draws it again at once), the page shown
// again.
// (JavaScript, which clang-format would take for C++.)
// clang-format off
EM_JS(void, watch_the_page, (), {
    var changed = function() { _marvola_page_changed(); };
    ['keydown', 'keyup'].forEach(function(type) { window.addEventListener(type, changed); });
    var canvas = document.getElementById('canvas');
    ['mousedown', 'mouseup', 'touchstart', 'touchend'].forEach(function(type) {
        canvas.addEventListener(type, changed);
    });
    window.addEventListener('resize', changed);
    var watch_the_ratio = function() {
        var ratio = window.matchMedia('(resolution: ' + window.devicePixelRatio + 'dppx)');
        ratio.addEventListener('change', function() {
            changed();
            watch_the_ratio();
        }, {once: true});
    };
    watch_the_ratio();
    document.addEventListener('visibilitychange', function() {
        if (!document.hidden) changed();
    });
});
// clang-format on

// Each step is a task: between two of them the browser paints the page and
// hands it its input (a slow phone's start is then no task of a tenth of a
// second, mostly the WebGL context and the shaders). The last step, the frame
// loop, never returns; had it returned, the run would end as on the desktop.
void run_next_step(void* /*data*/)
{
    if (next_step == steps_to_run.size())
        std::exit(0);
    if (!steps_to_run[next_step++]())
        std::exit(1);
    emscripten_async_call(run_next_step, nullptr, 0);
}

} // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void marvola_page_changed()
{
    page_changed();
}

bool run_in_steps(const RunStep* steps, std::size_t count)
{
    steps_to_run.assign(steps, steps + count);
    next_step = 0;
    emscripten_async_call(run_next_step, nullptr, 0);
    // main ends here, as the frame loop ends a step: the pending step keeps
    // the runtime, and the process ends when a step ends it.
    emscripten_unwind_to_js_event_loop();
}

void run_frame_loop(GLFWwindow* window, FrameFunction frame, RebuildFunction rebuild,
                    ResumeFunction resume)
{
    frame_function = frame;
    rebuild_function = rebuild;
    resume_function = resume;
    check_while_resting(nullptr);
    watch_the_page();
    if (rebuild != nullptr) {
        emscripten_set_webglcontextlost_callback("#canvas", nullptr, EM_FALSE, claim_lost_context);
        emscripten_set_webglcontextrestored_callback("#canvas", nullptr, EM_FALSE,
                                                     rebuild_on_restore);
    }
    emscripten_set_main_loop_arg(browser_frame, window, 0, 1); // never returns
}
