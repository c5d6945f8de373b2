// Test support: the page in WebKit and Gecko, what either engine's driver
// gives made into the page's lines, status, canvas and input.
#include "engine.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

#include "image.h"
#include "page.h"

namespace support {

const char* engine_name(Engine engine)
{
    return engine == Engine::WebKit ? "webkit" : "gecko";
}

std::string engine_missing(Engine engine)
{
    return engine == Engine::WebKit ? webkit_missing() : gecko_missing();
}

// An empty string means the engine can, so callers can use the text itself as the reason for a
// skip.
std::string engine_cannot_be_a_phone(Engine engine)
{
    return engine == Engine::WebKit
               ? "WebKitWebDriver sets no device pixel ratio, and MiniBrowser's window is wider "
                 "than a phone"
               : "";
}

EngineDriver start_engine(Engine engine, const std::string& scratch)
{
    return engine == Engine::WebKit ? start_webkit(scratch) : start_gecko(scratch);
}

// The page is made with its server running and an empty driver, so close_engine_page can clean up
// from whichever later step throws. The window is resized before loading, so that the page is laid
// out at its final size from the start.
EnginePage open_in_engine(Engine engine, const std::string& scratch, const std::string& site,
                          int width, int height)
{
    EnginePage page{engine, scratch, start_file_server(site, scratch), {}};
    try {
        page.driver = start_engine(engine, scratch);
        page.driver.resize(width, height);
        load_in_engine(page);
    } catch (...) {
        close_engine_page(page);
        throw;
    }
    return page;
}

// Returns once the page's output has at least `lines` lines. The canvas' place is then read once
// and kept in the page, in CSS pixels from the viewport's corner; the shots cut by it, so anything
// that later moves or resizes the canvas makes it stale until the next load.
void load_in_engine(EnginePage& page, const std::string& path, size_t lines)
{
    page.driver.navigate(page.server.url + path);
    if (!wait_until([&] { return engine_lines(page).size() >= lines; }, PageStartTimeout))
        throw std::runtime_error(std::string(engine_name(page.engine)) + ": the page printed " +
                                 std::to_string(engine_lines(page).size()) + " of " +
                                 std::to_string(lines) + " lines");
    const Json rect = page.driver.evaluate(
        "(() => { const r = document.getElementById('canvas').getBoundingClientRect();"
        " return [r.x, r.y, r.width, r.height]; })()");
    page.canvas_x = rect[0];
    page.canvas_y = rect[1];
    page.canvas_width = rect[2];
    page.canvas_height = rect[3];
}

// Also works on a page whose driver never started: its screenshot function is empty then, and the
// picture is skipped. The screenshot has to come first, while the browser is still there.
void close_engine_page(EnginePage& page)
{
    if (::testing::Test::HasFailure() && page.driver.screenshot) {
        // A failed screenshot is only printed. Passed on, it would leave the browser and the file
        // server running, and would hide the error that open_in_engine is about to rethrow.
        try {
            const std::string path = page.scratch + "/page.png";
            std::ofstream(path, std::ios::binary) << page.driver.screenshot();
            std::printf("the page as it was: %s\n", path.c_str());
        } catch (const std::exception& e) {
            std::printf("no screenshot of the page: %s\n", e.what());
        }
    }
    page.driver = {}; // the browser, its driver and display end with their session
    kill_child(page.server.process);
}

std::vector<std::string> engine_lines(EnginePage& page)
{
    return split_lines(
        page.driver.evaluate("document.getElementById('output').textContent").get<std::string>());
}

std::string engine_status(EnginePage& page)
{
    return page.driver.evaluate("document.getElementById('status').textContent");
}

// The status is read from the page anew on each call of the lambda, so a status that appears
// during the wait is seen.
int engine_exit_status(EnginePage& page, double timeout_s)
{
    return exit_status_said([&] { return engine_status(page); }, timeout_s);
}

// Sends one half of a stroke: a full one takes two calls, press and then release. Both use the id
// "keyboard", so that the release belongs to the device that pressed.
void engine_key(EnginePage& page, PageKey key, bool press)
{
    const std::string value = key == PageKey::Space ? " " : "\xEE\x80\x8C"; // U+E00C, Escape
    page.driver.perform(Json::array(
        {{{"type", "key"},
          {"id", "keyboard"},
          {"actions", Json::array({{{"type", press ? "keyDown" : "keyUp"}, {"value", value}}})}}}));
}

namespace {

// A move, a press, 20 ms of pause and a release go as one sequence, so nothing else the test sends
// comes between them. The point is rounded to whole CSS pixels, 12.5 to 13. The kind is also the
// source's id, which keeps mouse and touch apart as two devices.
void press_pointer(EnginePage& page, const char* kind, double x, double y)
{
    const Json actions = Json::array({{{"type", "pointerMove"},
                                       {"x", static_cast<int>(std::lround(x))},
                                       {"y", static_cast<int>(std::lround(y))},
                                       {"origin", "viewport"}},
                                      {{"type", "pointerDown"}, {"button", 0}},
                                      {{"type", "pause"}, {"duration", 20}},
                                      {{"type", "pointerUp"}, {"button", 0}}});
    page.driver.perform(Json::array({{{"type", "pointer"},
                                      {"id", kind},
                                      {"parameters", {{"pointerType", kind}}},
                                      {"actions", actions}}}));
}

} // namespace

void engine_click(EnginePage& page, double x, double y)
{
    press_pointer(page, "mouse", x, y);
}

void engine_tap(EnginePage& page, double x, double y)
{
    press_pointer(page, "touch", x, y);
}

// The midpoint of the element's edges in viewport coordinates, the ones engine_click and
// engine_tap take: edges at 100 and 180 give 140. The id is pasted into a quoted JavaScript
// string, so it must hold no single quote or backslash.
std::vector<double> engine_element_centre(EnginePage& page, const std::string& id)
{
    return page.driver.evaluate("(() => { const b = document.getElementById('" + id +
                                "').getBoundingClientRect(); return [(b.left + b.right) / 2,"
                                " (b.top + b.bottom) / 2]; })()");
}

// The canvas at the device's own pixels, cut out of a screenshot of the viewport. The page's clock
// is read right before and right after the screenshot, and the two readings date it; the PNG is
// decoded only afterwards, so that decoding does not widen the span between them.
picture::Shot engine_shoot_canvas_dense(EnginePage& page)
{
    const double ratio = page.driver.evaluate("devicePixelRatio");
    const Json before = page.driver.evaluate(FrameClock);
    const auto png = page.driver.screenshot();
    const Json after = page.driver.evaluate(FrameClock);
    const Image viewport = decode_png(png);
    // From CSS to device pixels: at a ratio of 1.5 a canvas at 10 starts at pixel 15, and a width
    // of 640 becomes 960.
    const int x0 = static_cast<int>(std::lround(page.canvas_x * ratio));
    const int y0 = static_cast<int>(std::lround(page.canvas_y * ratio));
    Image canvas{static_cast<int>(std::lround(page.canvas_width * ratio)),
                 static_cast<int>(std::lround(page.canvas_height * ratio)),
                 {}};
    // Checked before the copy, which would otherwise read pixels outside the screenshot. A canvas
    // partly scrolled out of view, or larger than the window, fails here.
    if (x0 < 0 || y0 < 0 || x0 + canvas.width > viewport.width ||
        y0 + canvas.height > viewport.height)
        throw std::runtime_error("the canvas is not wholly in the viewport");
    for (int row = 0; row < canvas.height; ++row)
        for (int column = 0; column < canvas.width; ++column)
            canvas.pixels.push_back(viewport.at(x0 + column, y0 + row));
    return dated_by_the_page(before, after, std::move(canvas));
}

namespace {

// The scene's sky along its top row and grass along its bottom row, to the
// canvas' corners, as every frame of it has them.
bool fills_the_canvas(const Image& image)
{
    // Blue is the low byte, green the next and red what is left above them. The page's white,
    // 0xFFFFFF, is neither sky nor grass, because its red of 0xFF is over 0x30.
    const auto sky = [](uint32_t pixel) { return (pixel & 0xFF) >= 0xB0 && (pixel >> 16) <= 0x30; };
    const auto grass = [](uint32_t pixel) {
        return ((pixel >> 8) & 0xFF) >= 0xB0 && (pixel >> 16) <= 0x30 && (pixel & 0xFF) <= 0x30;
    };
    const int right = image.width - 1;
    const int bottom = image.height - 1;
    // The test for emptiness must stay first: an image of no size has a right and bottom of -1,
    // and && stops before they are used.
    return !image.pixels.empty() && sky(image.at(0, 0)) && sky(image.at(right, 0)) &&
           grass(image.at(0, bottom)) && grass(image.at(right, bottom));
}

} // namespace

picture::Shot engine_shoot_canvas(EnginePage& page)
{
    // Debian 13's WebKit now and then hands over a screenshot whose canvas
    // lacks its last columns and row (the page's white there, the picture
    // itself in place), while the next one is whole: a shot that does not
    // reach the canvas' corners is taken again, for half a second at most.
    picture::Shot shot;
    const double deadline = now_seconds() + 0.5;
    // The deadline is looked at only after a shot, so there is at least one. When time runs out
    // the last shot is returned as it is, corners or not, and callers must judge its content.
    do {
        shot = engine_shoot_canvas_dense(page);
        // Brings a denser canvas to the one size callers compare at: at a ratio of 2, 1280 by 960
        // pixels become 640 by 480. The shot's time is untouched.
        if (shot.image.width != 640 || shot.image.height != 480)
            shot.image = scaled_to(shot.image, 640, 480);
    } while (!fills_the_canvas(shot.image) && now_seconds() < deadline);
    return shot;
}

// Returns the very shot that passed the test, not a later one, so its time belongs to the frame
// that was recognised. Until the scene is drawn, each try can itself last the half second
// engine_shoot_canvas spends on retakes.
picture::Shot engine_first_frame(EnginePage& page)
{
    picture::Shot shot;
    if (!wait_until(
            [&] {
                shot = engine_shoot_canvas(page);
                return is_a_frame_of_the_scene(shot.image);
            },
            PageStartTimeout))
        throw std::runtime_error(std::string(engine_name(page.engine)) +
                                 ": no frame on the canvas");
    return shot;
}

} // namespace support
