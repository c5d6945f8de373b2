/*
 * Drives the built web page in a real browser for tests. A Page carries the state: its scratch
 * folder is handed to both the file server and the browser, and the canvas rectangle measured
 * after loading is what shots and clicks aim at. So the server and browser start first, then the
 * page loads, and the readings, pictures and input come after. Text is read by evaluating
 * expressions in the page and polling them, while a shot is taken between two readings of a frame
 * counter, which date it. Closing turns page exceptions into test failures before it ends both
 * processes.
 */
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>

namespace support {

// A variable that is set but empty counts as unset, so the compiled-in folder is used then too.
std::string site_dir()
{
    const char* chosen = std::getenv("MARVOLA_SITE");
    return chosen != nullptr && *chosen != '\0' ? chosen : MARVOLA_SITE_DIR;
}

namespace {

// Runs before the page's own scripts. Each step is noted at the first call
// that makes it; a timer posted then runs before any task posted later with
// the same delay, so it has run by the next step only if a task of the
// page's came between the two.
const char* const StartProbe = R"(
window.startSteps = [];
(function () {
  var taskBetween = true;
  function note(step) {
    if (window.startSteps.some(function (noted) { return noted[0] === step; })) return;
    window.startSteps.push([step, taskBetween]);
    taskBetween = false;
    setTimeout(function () { taskBetween = true; }, 0);
  }
  function watch(prototype, method, step, when) {
    var original = prototype[method];
    prototype[method] = function () {
      if (!when || when.apply(this, arguments)) note(step);
      return original.apply(this, arguments);
    };
  }
  watch(HTMLCanvasElement.prototype, 'getContext', 'context',
        function (kind) { return kind === 'webgl2'; });
  watch(WebGL2RenderingContext.prototype, 'bufferData', 'meshes');
  watch(WebGL2RenderingContext.prototype, 'compileShader', 'shaders');
  watch(WebGL2RenderingContext.prototype, 'clear', 'frame');
})();
)";

} // namespace

// The probe goes in front of the page's own script in the same file, so its wrappers are in place
// before that script makes its first WebGL call. The other files are copied byte for byte.
std::string site_with_a_start_probe(const std::string& folder)
{
    // Makes one level only, so the parent must exist. The result is not looked at: a folder
    // already there will do, and its files are overwritten.
    mkdir(folder.c_str(), 0755);
    for (const char* name :
         {"index.html", "MarvolaSol.js", "MarvolaSol.wasm", "trans.vert", "trans.frag"})
        std::ofstream(folder + "/" + name, std::ios::binary) << read_file(site_dir() + "/" + name);
    std::ofstream(folder + "/page.js", std::ios::binary)
        << StartProbe << read_file(site_dir() + "/page.js");
    return folder;
}

StartSteps start_steps_noted(const std::function<Json(const std::string&)>& evaluate_on_page)
{
    // Passed as a JSON string, so any evaluator that can return text will do. A page without the
    // probe gives an empty list.
    const char* const steps = "JSON.stringify(window.startSteps || [])";
    // The result of the wait is not used: after a timeout the steps noted so far are returned, and
    // the missing "frame" shows in the caller's comparison.
    wait_until(
        [&] {
            return evaluate_on_page(steps).get<std::string>().find("frame") != std::string::npos;
        },
        PageStartTimeout);
    const Json noted = Json::parse(evaluate_on_page(steps).get<std::string>());
    StartSteps steps_noted;
    std::transform(noted.begin(), noted.end(), std::back_inserter(steps_noted),
                   [](const Json& step) {
                       return std::make_pair(step[0].get<std::string>(), step[1].get<bool>());
                   });
    return steps_noted;
}

void start_page(Page& page, const std::string& site, const std::vector<std::string>& flags)
{
    // Checked before anything is started, so a missing build is reported at once and not as a page
    // that prints nothing.
    if (!std::ifstream(site + "/index.html"))
        throw std::runtime_error("no site in " + site + ": build it with scripts/web.sh --build");
    page.server = start_file_server(site, page.scratch);
    page.browser = start_browser(page.scratch, flags);
}

// Needs start_page first, for the server's address and the browser.
void load_page(Page& page, size_t lines, const std::string& path)
{
    navigate(page.browser, page.server.url + path);
    if (!wait_until([&] { return page_lines(page).size() >= lines; }, PageStartTimeout))
        throw std::runtime_error("the page printed " + std::to_string(page_lines(page).size()) +
                                 " of " + std::to_string(lines) + " lines in " +
                                 std::to_string(static_cast<int>(PageStartTimeout)) + " s");
    locate_canvas(page);
}

// The rectangle is relative to the viewport, so scrolling makes it stale as well as a new layout.
void locate_canvas(Page& page)
{
    const Json rect = evaluate(
        page.browser, "(() => { const r = document.getElementById('canvas')"
                      ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
    page.canvas_x = rect[0];
    page.canvas_y = rect[1];
    page.canvas_width = rect[2];
    page.canvas_height = rect[3];
}

void open_page(Page& page, const std::string& site, const std::vector<std::string>& flags,
               int width, int height, size_t lines)
{
    start_page(page, site, flags);
    // Set before the page loads, so the canvas is measured in the layout of this size.
    set_viewport(page.browser, width, height);
    load_page(page, lines);
}

void close_page(Page& page)
{
    Browser& browser = page.browser;
    // Skipped when the test has already failed or no browser was started. A failure to read the
    // events counts as a failure of the test too.
    if (browser.process.pid > 0 && !::testing::Test::HasFailure()) {
        try {
            poll_events(browser);
            for (const Json& event : browser.events)
                if (event["method"] == "Runtime.exceptionThrown")
                    ADD_FAILURE() << "exception in the page: "
                                  << event["params"]["exceptionDetails"].dump();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // Asked again, since the block above may have added a failure: a page that raised an exception
    // is pictured as well.
    if (::testing::Test::HasFailure() && browser.process.pid > 0) {
        try {
            const std::string path = page.scratch + "/page.png";
            std::ofstream(path, std::ios::binary) << screenshot_png(browser);
            std::printf("the page as it was: %s\n", path.c_str());
        } catch (const std::exception& e) {
            // Only printed, as the test has failed already, and the browser and the server must
            // still be ended below.
            std::printf("no screenshot of the page: %s\n", e.what());
        }
    }
    stop_browser(browser);
    kill_child(page.server.process);
}

std::vector<std::string> page_lines(Page& page)
{
    return split_lines(evaluate(page.browser, "document.getElementById('output').textContent"));
}

// Reads the gathered events without removing them, so a later call gives the earlier lines again.
// Only the first argument of each call is taken, and one that carries no value, such as an object,
// gives an empty line.
std::vector<std::string> console_lines(Page& page)
{
    std::vector<std::string> lines;
    poll_events(page.browser);
    for (const Json& event : page.browser.events)
        if (event["method"] == "Runtime.consoleAPICalled")
            lines.push_back(event["params"]["args"][0].value("value", std::string()));
    return lines;
}

std::string page_status(Page& page)
{
    return evaluate(page.browser, "document.getElementById('status').textContent");
}

int exit_status_said(const std::function<std::string()>& status_line, double timeout_s)
{
    std::smatch ended;
    // Kept outside the lambda because the match holds iterators into this string, which are still
    // read after the wait.
    std::string said;
    const std::regex with_status("The program ended with status ([0-9]+)\\.");
    if (!wait_until(
            [&] {
                said = status_line();
                // The whole line must match: "The program ended with status 3." gives 3, and the
                // same words inside a longer line do not count.
                return std::regex_match(said, ended, with_status);
            },
            timeout_s))
        return -1;
    return std::stoi(ended[1].str());
}

int page_exit_status(Page& page, double timeout_s)
{
    return exit_status_said([&] { return page_status(page); }, timeout_s);
}

// The lists hold the newest time first and three at most, so starts[2] is the third newest start
// and ends[1] the second newest end. Evaluating it again keeps the counts, as the clock is stored
// on the window. A frame is counted once its callback has returned, and a callback that asks for
// the next frame leaves asked at 1.
const char* const FrameClock =
    "(() => { let c = window.marvolaFrameClock; if (!c) {"
    " c = window.marvolaFrameClock = { frames: 0, starts: [], ends: [], asked: 0 };"
    " const keep = (list, time) => { list.unshift(time); list.length = Math.min(list.length, 3); };"
    " const request = window.requestAnimationFrame.bind(window);"
    " window.requestAnimationFrame = run => { c.asked++; return request(t => { c.asked--;"
    " keep(c.starts, performance.now()); run(t); keep(c.ends, performance.now()); c.frames++; }); "
    "}; }"
    " return [c.frames, c.starts[2], c.ends[1], performance.now(), c.asked]; })()";

picture::Shot dated_by_the_page(const Json& before, const Json& after, Image image)
{
    // List entries not filled yet do not arrive as numbers. The -1 put in their place keeps them
    // from passing for a zero count.
    const auto number = [](const Json& value) {
        return value.is_number() ? value.get<double>() : -1.0;
    };
    // Where the page draws no frames (yet, or any more), the call's own
    // time.
    double earliest = number(before[3]);
    double latest = number(after[3]);
    // A page that asks for no frame (its picture standing still) showed the
    // same picture for the whole call, as before it and after.
    const bool resting =
        number(before[4]) == 0 && number(after[4]) == 0 && number(after[0]) == number(before[0]);
    // Below three counted frames there is no third newest start to date from, so the call's own
    // time stands.
    if (number(before[0]) >= 3 && !resting) {
        // A frame's picture shows the step its program took in the frame
        // before, somewhere in that frame's run; the screen shows the newest
        // picture, or (a compositor a frame behind) the one before it: from
        // the start of the frame two before the newest to the end of the one
        // before it, or of the one before the newest at the end.
        earliest = number(before[1]);
        latest = number(after[0]) == number(before[0]) ? number(before[2]) : number(after[2]);
    }
    // Takes the middle and half the width of the span and turns milliseconds into seconds at once:
    // from 1000 to 1062 gives a time of 1.031 s and a spread of 0.031 s.
    return {(earliest + latest) / 2000, std::move(image), (latest - earliest) / 2000};
}

picture::Shot shoot_canvas_dense(Page& page)
{
    const Json clip = {{"x", page.canvas_x},
                       {"y", page.canvas_y},
                       {"width", page.canvas_width},
                       {"height", page.canvas_height},
                       {"scale", 1}};
    // The first reading on a page also installs the clock, so the first shots are dated by the
    // call until three frames have been counted.
    const Json before = evaluate(page.browser, FrameClock);
    const std::string png = screenshot_png(page.browser, clip);
    const Json after = evaluate(page.browser, FrameClock);
    // Decoded after the second reading, so the decoding does not widen the shot's spread.
    return dated_by_the_page(before, after, decode_png(png));
}

picture::Shot shoot_canvas(Page& page)
{
    picture::Shot shot = shoot_canvas_dense(page);
    if (shot.image.width != 640 || shot.image.height != 480)
        shot.image = scaled_to(shot.image, 640, 480);
    return shot;
}

bool is_a_frame_of_the_scene(const Image& image)
{
    // One pixel in the middle of the top row decides. An empty image counts as black, and so as no
    // frame.
    const uint32_t top = image.pixels.empty() ? 0 : image.at(image.width / 2, 0);
    return top != 0 && top != 0xFFFFFF;
}

picture::Shot first_canvas_frame(Page& page)
{
    picture::Shot shot;
    const bool drawn = wait_until(
        [&] {
            // Kept outside the lambda, so the shot returned is the very one that passed the check.
            shot = shoot_canvas(page);
            return is_a_frame_of_the_scene(shot.image);
        },
        PageStartTimeout);
    if (!drawn)
        throw std::runtime_error("no frame on the canvas");
    return shot;
}

void tap_key(Page& page, const KeyStroke& key)
{
    key_event(page.browser, key, true);
    key_event(page.browser, key, false);
}

// Uses the canvas' place as last measured, so locate_canvas must follow a change of layout. The
// pointer is moved there with no button held before the press.
void click_canvas(Page& page)
{
    const double x = page.canvas_x + 320, y = page.canvas_y + 240;
    mouse_event(page.browser, "mouseMoved", x, y, "none");
    mouse_event(page.browser, "mousePressed", x, y);
    mouse_event(page.browser, "mouseReleased", x, y);
}

} // namespace support
