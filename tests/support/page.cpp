/*
 * Serves the built site to a browser and turns what the page shows into lines, statuses and
 * pictures that tests can check. The Page passed to each call holds the server, the browser and
 * the canvas' place. Starting comes first, then loading, which measures the canvas; pictures and
 * clicks rely on that measurement. Text is read by evaluating JavaScript in the page, and waiting
 * is done by asking again until a condition holds or time runs out. close_page comes last and
 * needs the test's result so far.
 */
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>

namespace support {

// A variable set to nothing counts as not set.
std::string site_dir()
{
    const char* chosen = std::getenv("MARVOLA_SITE");
    return chosen != nullptr && *chosen != '\0' ? chosen : MARVOLA_SITE_DIR;
}

void start_page(Page& page, const std::string& site, const std::vector<std::string>& flags)
{
    // Checked before anything is started, so a site that was not built fails with a hint and
    // leaves no process behind. page.scratch must be set by now, as server and browser both get
    // it.
    if (!std::ifstream(site + "/index.html"))
        throw std::runtime_error("no site in " + site + ": build it with scripts/web.sh --build");
    page.server = start_file_server(site, page.scratch);
    page.browser = start_browser(page.scratch, flags);
}

void load_page(Page& page, size_t lines, const std::string& path)
{
    navigate(page.browser, page.server.url + path);
    if (!wait_until([&] { return page_lines(page).size() >= lines; }, PageStartTimeout))
        throw std::runtime_error("the page printed " + std::to_string(page_lines(page).size()) +
                                 " of " + std::to_string(lines) + " lines in " +
                                 std::to_string(static_cast<int>(PageStartTimeout)) + " s");
    // Measured only once the lines are there. The numbers are relative to the viewport and are not
    // updated later, so a page that scrolls or changes its layout needs measuring again.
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
    // The size is set before loading, so that the canvas is measured in its final layout.
    set_viewport(page.browser, width, height);
    load_page(page, lines);
}

void close_page(Page& page)
{
    Browser& browser = page.browser;
    // Only a test that has passed so far is searched for exceptions. A failure added here makes
    // the next condition true, so the screenshot is taken for it too.
    if (browser.process.pid > 0 && !::testing::Test::HasFailure()) {
        try {
            poll_events(browser);
            for (const Json& event : browser.events)
                if (event["method"] == "Runtime.exceptionThrown")
                    ADD_FAILURE() << "exception in the page: "
                                  << event["params"]["exceptionDetails"].dump();
        } catch (const std::exception& e) {
            // Caught rather than passed on, so that the browser and the server below are still
            // ended.
            ADD_FAILURE() << e.what();
        }
    }
    if (::testing::Test::HasFailure() && browser.process.pid > 0) {
        try {
            const std::string path = page.scratch + "/page.png";
            std::ofstream(path, std::ios::binary) << screenshot_png(browser);
            std::printf("the page as it was: %s\n", path.c_str());
        } catch (const std::exception& e) {
            // The test has failed already, so a missing screenshot is only mentioned.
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
    // ended refers into said, so said has to outlive the lambda and stay unchanged until the
    // number is read.
    std::string said;
    const std::regex with_status("The program ended with status ([0-9]+)\\.");
    if (!wait_until(
            [&] {
                said = status_line();
                // The whole line has to match: "The program ended with status 3." gives 3, while
                // an empty status line keeps the wait going.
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

picture::Shot shoot_canvas_dense(Page& page)
{
    const Json clip = {{"x", page.canvas_x},
                       {"y", page.canvas_y},
                       {"width", page.canvas_width},
                       {"height", page.canvas_height},
                       {"scale", 1}};
    const double before = now_seconds();
    const std::string png = screenshot_png(page.browser, clip);
    const double after = now_seconds();
    // The moment of the picture is known only to lie between the two times. From 10.0 to 10.5 s it
    // is put at 10.25, with 0.25 as the most it can be off.
    return {(before + after) / 2, decode_png(png), (after - before) / 2};
}

picture::Shot shoot_canvas(Page& page)
{
    picture::Shot shot = shoot_canvas_dense(page);
    // A capture of the right size is kept as it is, without resampling.
    if (shot.image.width != 640 || shot.image.height != 480)
        shot.image = scaled_to(shot.image, 640, 480);
    return shot;
}

bool is_a_frame_of_the_scene(const Image& image)
{
    // One pixel decides, the middle of the top row. An image without pixels counts as black, so a
    // failed decode is no frame either.
    const uint32_t top = image.pixels.empty() ? 0 : image.at(image.width / 2, 0);
    return top != 0 && top != 0xFFFFFF;
}

picture::Shot first_canvas_frame(Page& page)
{
    // Kept outside the lambda, so the picture returned is the very one that passed the test.
    picture::Shot shot;
    const bool drawn = wait_until(
        [&] {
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

void click_canvas(Page& page)
{
    // Half of 640 x 480 from the measured corner: with the corner at (80, 20), the click lands on
    // (400, 260).
    const double x = page.canvas_x + 320, y = page.canvas_y + 240;
    // The pointer is moved there first with no button held, as a real mouse would arrive before
    // pressing.
    mouse_event(page.browser, "mouseMoved", x, y, "none");
    mouse_event(page.browser, "mousePressed", x, y);
    mouse_event(page.browser, "mouseReleased", x, y);
}

} // namespace support
