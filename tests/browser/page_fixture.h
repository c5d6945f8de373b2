// The fixture of the page's tests: a scratch folder, the site served to a
// browser of the test's own (support/page.h), and the page's view of the
// program: its lines, its status, its canvas and real input to it. The
// picture and the motion are held to the desktop's standard: the same
// reference picture, the same tolerances.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/page.h"
#include "support/picture.h"
#include "support/process.h"
#include "support/program.h"

namespace page_tests {

using picture::Motion;
using picture::Shot;
using support::Json;

constexpr double Interval = 1.0; // seconds a speed is measured over, in four steps

bool starts_with(const std::string& text, const std::string& prefix);

struct PageTest : ::testing::Test {
    support::ScratchDir scratch_dir{"browser"};
    const std::string& scratch = scratch_dir.path;
    support::Page page{scratch, {}, {}};
    support::Browser& browser = page.browser;
    support::FileServer& server = page.server;

    void TearDown() override { support::close_page(page); }

    void open_page(const std::string& site, const std::vector<std::string>& flags = {},
                   int width = 800, int height = 700, size_t lines = 3)
    {
        support::open_page(page, site, flags, width, height, lines);
    }
    // The same page on an emulated phone, with touch.
    void open_on_phone(int width, int height, double ratio);
    void start(const std::string& site, const std::vector<std::string>& flags)
    {
        support::start_page(page, site, flags);
    }
    void load(size_t lines, const std::string& path = "") { support::load_page(page, lines, path); }

    std::vector<std::string> page_lines() { return support::page_lines(page); }
    std::vector<std::string> console_lines() { return support::console_lines(page); }
    std::string status() { return support::page_status(page); }
    // The page's status line once the program has ended, or "" after 10 s.
    std::string status_at_the_end();

    Shot shoot() { return support::shoot_canvas(page); }
    Shot first_frame() { return support::first_canvas_frame(page); }
    // Over Interval, once the pictures show the blades in that motion.
    double speed(picture::Motion motion);
    void await(picture::Motion motion);
    void expect_still(const char* when);

    void tap(const support::KeyStroke& key) { support::tap_key(page, key); }
    void click_canvas() { support::click_canvas(page); }
    bool canvas_has_focus();
    // A tap in the middle of the element with this id.
    void tap_element(const char* id);
};

// The lines begin with the program's three start-up lines.
void expect_start_up_lines(const std::vector<std::string>& lines, const char* where);

} // namespace page_tests
