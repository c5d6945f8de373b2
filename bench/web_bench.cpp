// The browser benchmark: MarvolaSol's page beside two WebGL 2 baseline pages
// built the same way (clear only; the same picture in one draw), in headless
// Chromium with the frame rate unlocked, the pages alternating A B C A B C
// for several rounds. The pages are measured unchanged: a script added to
// each new document before it runs stamps the end of every animation-frame
// callback, which is where an Emscripten main loop draws.
//
//   web_bench ROUNDS SECONDS BUILD_WEB_DIR [RATIO [CPU_SLOWDOWN]]
//
// RATIO is the device pixel ratio (1 by default; 3 as on many phones), and
// CPU_SLOWDOWN the factor Chromium slows its CPU by (1: not at all).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "median.h"
#include "support/browser.h"
#include "support/process.h"

namespace {

using support::Json;

const char* const FrameStamps = R"(
(() => {
    const request = window.requestAnimationFrame.bind(window);
    window.frameStamps = [];
    window.requestAnimationFrame = (callback) => request((time) => {
        callback(time);
        window.frameStamps.push(performance.now());
    });
})();
)";

struct Page {
    const char* name;
    const char* path; // under the served build-web directory
};
const Page Pages[] = {
    {"MarvolaSol", "site/"},
    {"one-draw", "bench/one_draw/"},
    {"clear-only", "bench/clear_swap/"},
};

struct Figures {
    double first_frame_ms; // from navigation start to the end of the first frame
    double frame_ms;       // mean frame interval over the measured window
};

Figures measure(support::Browser& browser, const std::string& url, double seconds)
{
    support::navigate(browser, url);
    // The blades turning, as in the desktop benchmark; the baselines ignore it.
    support::sleep_seconds(0.5);
    support::key_event(browser, support::SpaceKey, true);
    support::key_event(browser, support::SpaceKey, false);
    support::sleep_seconds(0.5); // past start-up
    const double from = support::evaluate(browser, "performance.now()");
    support::sleep_seconds(seconds);
    const Json stamps = support::evaluate(browser, "window.frameStamps");
    std::vector<double> window;
    std::copy_if(stamps.begin(), stamps.end(), std::back_inserter(window),
                 [&](const Json& t) { return t.get<double>() >= from; });
    Figures f{stamps.empty() ? 0 : stamps[0].get<double>(), 0};
    if (window.size() > 1)
        f.frame_ms = (window.back() - window.front()) / static_cast<double>(window.size() - 1);
    return f;
}

// Runs the rounds and prints the table.
struct Conditions {
    double ratio = 1;
    double cpu_slowdown = 1;
};

void run(int rounds, double seconds, const std::string& build_web, const Conditions& conditions)
{
    const std::string scratch = support::make_temp_dir("web-bench");
    support::FileServer server = support::start_file_server(build_web, scratch);
    // Unlocked: without these headless Chromium paces frames (about 42 a
    // second here), and every page would measure the pacing.
    support::Browser browser =
        support::start_browser(scratch, {"--disable-frame-rate-limit", "--disable-gpu-vsync"});
    support::set_viewport(browser, 800, 700, conditions.ratio);
    if (conditions.cpu_slowdown > 1)
        support::call(browser, "Emulation.setCPUThrottlingRate",
                      {{"rate", conditions.cpu_slowdown}});
    support::call(browser, "Page.addScriptToEvaluateOnNewDocument", {{"source", FrameStamps}});

    std::vector<std::vector<double>> first(3), frame(3);
    std::vector<double> ratio_one_draw, ratio_clear;
    for (int round = 1; round <= rounds; ++round) {
        Figures figures[3];
        for (int p = 0; p < 3; ++p) {
            figures[p] = measure(browser, server.url + Pages[p].path, seconds);
            first[p].push_back(figures[p].first_frame_ms);
            frame[p].push_back(figures[p].frame_ms);
        }
        // Per-round ratios, so that a slow round weighs on all three alike.
        ratio_one_draw.push_back(figures[0].frame_ms / figures[1].frame_ms);
        ratio_clear.push_back(figures[0].frame_ms / figures[2].frame_ms);
        std::fprintf(stderr, "round %d of %d done\n", round, rounds);
    }
    support::stop_browser(browser);
    support::kill_child(server.process);
    support::remove_tree(scratch);

    std::printf("rounds: %d x %.1f s per page, frame rate unlocked, device pixel ratio %g, CPU "
                "slowed %gx\n",
                rounds, seconds, conditions.ratio, conditions.cpu_slowdown);
    std::printf("%-36s %12s %12s %12s %12s %12s\n", "figure", Pages[0].name, Pages[1].name,
                Pages[2].name, "/ one-draw", "/ clear-only");
    std::printf("%-36s %12.3f %12.3f %12.3f %12.3f %12.3f\n", "frame time, ms (median)",
                median(frame[0]), median(frame[1]), median(frame[2]),
                median(frame[0]) / median(frame[1]), median(frame[0]) / median(frame[2]));
    std::printf("%-36s %12s %12s %12s %12.3f %12.3f\n", "  median of per-round ratios", "", "", "",
                median(ratio_one_draw), median(ratio_clear));
    std::printf("%-36s %12.1f %12.1f %12.1f %12.3f %12.3f\n", "navigation to first frame, ms",
                median(first[0]), median(first[1]), median(first[2]),
                median(first[0]) / median(first[1]), median(first[0]) / median(first[2]));
}

} // namespace

int main(int argc, char** argv)
{
    const bool counted = argc >= 4 && argc <= 6;
    const int rounds = counted ? std::atoi(argv[1]) : 0;
    const double seconds = counted ? std::atof(argv[2]) : 0;
    Conditions conditions;
    if (argc >= 5)
        conditions.ratio = std::atof(argv[4]);
    if (argc == 6)
        conditions.cpu_slowdown = std::atof(argv[5]);
    if (rounds < 1 || seconds <= 0 || conditions.ratio <= 0 || conditions.cpu_slowdown < 1) {
        std::fprintf(stderr, "usage: %s ROUNDS SECONDS BUILD_WEB_DIR [RATIO [CPU_SLOWDOWN]]\n",
                     argv[0]);
        return 2;
    }
    try {
        run(rounds, seconds, argv[3], conditions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
