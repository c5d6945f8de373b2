// Test support: the browser build's page, served from 127.0.0.1 to headless
// Chromium, as the page's tests and the table of window systems see it: its
// lines, its status, its canvas pictured, and real input to it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browser.h"
#include "picture.h"

namespace support {

// The built site: $MARVOLA_SITE, or the one the site fixture built.
std::string site_dir();

// A copy of the site in folder whose page notes, at each step of the
// program's start (the WebGL context made, the first buffer filled, the first
// shader compiled, the first frame cleared), whether the page ran a task of
// its own since the step before: a task it posted at each step with
// setTimeout(0). window.startSteps holds [step, true or false] for each.
std::string site_with_a_start_probe(const std::string& folder);
using StartSteps = std::vector<std::pair<std::string, bool>>;
// What the probe noted, once the first frame has been cleared (30 s at most).
StartSteps start_steps_noted(const std::function<Json(const std::string&)>& evaluate_on_page);
// Every step after a task of the page's own.
const StartSteps StartStepsInTasksOfTheirOwn{
    {"context", true}, {"meshes", true}, {"shaders", true}, {"frame", true}};

struct Page {
    std::string scratch;
    FileServer server;
    Browser browser;
    double canvas_x = 0, canvas_y = 0; // the canvas' top left corner, in CSS pixels
    double canvas_width = 640, canvas_height = 480;
};

constexpr double PageStartTimeout = 30.0; // seconds, for the lines and the first frame

// An expression that adds an inline script to the page and is true if it
// ran, as an injected one would: the page's Content-Security-Policy allows
// the site's own script files and WebAssembly only.
constexpr const char* InlineScriptRan =
    "(() => { const s = document.createElement('script');"
    " s.textContent = 'window.inlineScriptRan = true'; document.head.appendChild(s);"
    " return window.inlineScriptRan === true; })()";

// Serves site and starts a browser for it, with these extra flags.
void start_page(Page& page, const std::string& site, const std::vector<std::string>& flags = {});
// Loads the served page (at `path` below the server's root) and waits until
// the program has printed `lines` lines; notes where the canvas is.
void load_page(Page& page, size_t lines = 3, const std::string& path = "");
// Where the canvas is now (its place and size, which shots take), after a
// change of the page's layout.
void locate_canvas(Page& page);
// Both, in a viewport of the given size.
void open_page(Page& page, const std::string& site, const std::vector<std::string>& flags = {},
               int width = 800, int height = 700, size_t lines = 3);
// After a test: an exception the page raised is a failure of the test; a
// failed test's page is saved as a screenshot in scratch. Then the browser
// and the server end.
void close_page(Page& page);

std::vector<std::string> page_lines(Page& page);
// What the page wrote to the console, in order, since it was loaded.
std::vector<std::string> console_lines(Page& page);
// The page's status line: "" while the program runs.
std::string page_status(Page& page);
// The program's exit status as the status line gives it, once it has
// ended; -1 if it still runs after timeout_s.
int page_exit_status(Page& page, double timeout_s);
// The same from any page's status line.
int exit_status_said(const std::function<std::string()>& status_line, double timeout_s);

// The page's own clock of its frames, read just before and just after a
// screenshot (in any engine, by evaluating FrameClock): a frame's picture
// shows the blades as the frame before it left them, and on a busy machine
// a page may draw a frame a second, so the time of a screenshot's call says
// little of its picture's. FrameClock wraps the page's requestAnimationFrame
// the first time it is evaluated and gives [frames, the start of the frame
// two before the newest, the end of the one before it, now, the frames
// asked for and not drawn yet], in the page's milliseconds.
extern const char* const FrameClock;
// A screenshot's time and spread, in the page's seconds, from FrameClock
// read before and after it: within the times of the steps that the pictures
// the screen could have shown meanwhile show (the newest, or one frame
// behind), or of the call where the page draws no frames, or rests (asks
// for none, its picture still).
picture::Shot dated_by_the_page(const Json& before, const Json& after, Image image);

// The canvas at the screen's own density, dated by the page's frames.
picture::Shot shoot_canvas_dense(Page& page);
// The canvas as 640 x 480 pixels, the reference picture's size: on a dense
// or a narrow screen, scaled to it.
picture::Shot shoot_canvas(Page& page);
// Waits for a frame of the scene: the top row is sky, never the page's
// white or the cleared canvas.
picture::Shot first_canvas_frame(Page& page);
bool is_a_frame_of_the_scene(const Image& image);

void tap_key(Page& page, const KeyStroke& key);
// A left click in the middle of the canvas.
void click_canvas(Page& page);

} // namespace support
