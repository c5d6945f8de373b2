// The README's pictures of the page: the site in the browser tests' own
// headless Chromium, once the program has started, saved as a PNG; on a
// desktop, or on an emulated phone (CSS pixels, device pixel ratio).
//
//   page_screenshot SITE_DIR OUTPUT.png [WIDTHxHEIGHT@RATIO]
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "support/browser.h"
#include "support/process.h"

namespace {

struct Screen {
    int width = 800, height = 640;
    double ratio = 0; // 0: a desktop's screen, no phone
};

void take(const char* site, const char* output, const Screen& screen)
{
    const std::string scratch = support::make_temp_dir("page-screenshot");
    support::FileServer server = support::start_file_server(site, scratch);
    support::Browser browser = support::start_browser(scratch);
    if (screen.ratio > 0)
        support::emulate_phone(browser, screen.width, screen.height, screen.ratio);
    else
        support::set_viewport(browser, screen.width, screen.height);
    support::navigate(browser, server.url);
    // The three start-up lines are on the page once the first frame is drawn.
    for (int tries = 0; tries < 200; ++tries) {
        const std::string out =
            support::evaluate(browser, "document.getElementById('output').textContent");
        if (out.find("successfully created") != std::string::npos)
            break;
        support::sleep_seconds(0.05);
    }
    support::sleep_seconds(0.5);
    std::ofstream(output, std::ios::binary) << support::screenshot_png(browser);
    support::stop_browser(browser);
    support::kill_child(server.process);
    support::remove_tree(scratch);
}

} // namespace

int main(int argc, char** argv)
{
    Screen screen;
    if ((argc != 3 && argc != 4) ||
        (argc == 4 &&
         std::sscanf(argv[3], "%dx%d@%lf", &screen.width, &screen.height, &screen.ratio) != 3)) {
        std::fprintf(stderr, "usage: %s SITE_DIR OUTPUT.png [WIDTHxHEIGHT@RATIO]\n", argv[0]);
        return 2;
    }
    try {
        take(argv[1], argv[2], screen);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page_screenshot: %s\n", e.what());
        return 1;
    }
    std::printf("wrote %s\n", argv[2]);
    return 0;
}
