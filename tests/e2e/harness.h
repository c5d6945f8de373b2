// A fixture that runs the real MarvolaSol on its own Xvfb, from a scratch
// directory laid out as the program expects (the shader pair one level up).
// A start that fails (no window, no picture) ends the test at once, and
// everything the test started ends with it.
#pragma once

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <string>
#include <vector>

#include "support/picture.h"
#include "support/program.h"
#include "support/reference.h"
#include "support/xvfb.h"

namespace e2e {

using support::ProgramNiceness;

class ProgramTest : public ::testing::Test {
  protected:
    support::ScratchDir scratch{"e2e"};     // kept when the test fails
    const std::string& root = scratch.path; // holds trans.vert and trans.frag
    std::string rundir;                     // the program's working directory, root/run
    support::XServer x;
    Display* dpy = nullptr;
    support::Child child;
    support::ChildSet helpers; // started beside the program, ended with the test
    Window window = 0;
    support::Image first_frame; // what start_program waited for, when it did

    void SetUp() override;
    void TearDown() override;

    // Replaces a shader of the scratch layout ("trans.vert" or "trans.frag").
    void write_shader(const std::string& name, const std::string& bytes);
    void start_server(const std::vector<std::string>& extra_args = {});
    void launch(const support::Launch& extra = {});
    // start_server + launch + wait for the window (and its first frame);
    // throws, which ends the test, when either does not come.
    void start_program(const support::Launch& extra = {}, bool wait_for_picture = true);
    int wait_for_exit(double timeout_s = 20.0);
    std::string out() const { return support::read_file(child.out_path); }
    std::string err() const { return support::read_file(child.err_path); }

    support::Image screenshot() { return support::grab(dpy, window); }
    // Degrees per second over about interval_s (positive: CCW), once any
    // input sent before has reached the program and its frames show the
    // blades in the motion it should have brought.
    double measure_speed(picture::Motion motion, double interval_s);
    // Saves a picture next to the test's scratch files and names it.
    std::string save(const support::Image& image, const std::string& name);
};

using picture::angle_difference;
using picture::fit_blade_angle;
using picture::Shot;

using support::are_the_start_up_lines;

// The program's window once it shows, and its first frame when asked for,
// focused; throws, which ends the test, when the program ends before it or
// neither comes within 20 s. A child that ended is reaped (pid -1).
Window wait_for_window(Display* dpy, support::Child& child, support::Image* first_frame);

Shot shoot(Display* dpy, Window window);
using support::shoot_fresh;

} // namespace e2e
