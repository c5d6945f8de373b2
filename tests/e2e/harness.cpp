#include "e2e/harness.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace e2e {

void ProgramTest::SetUp()
{
    rundir = support::lay_out_shaders(root);
}

void ProgramTest::TearDown()
{
    support::kill_child(child);
    if (dpy != nullptr)
        XCloseDisplay(dpy);
    support::stop_xvfb(x);
}

void ProgramTest::write_shader(const std::string& name, const std::string& bytes)
{
    std::ofstream(root + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

void ProgramTest::start_server(const std::vector<std::string>& extra_args)
{
    x = support::start_xvfb(extra_args);
    dpy = support::open_display(x.display);
}

void ProgramTest::launch(const support::Launch& extra)
{
    support::Launch launch = extra;
    if (launch.argv.empty())
        launch.argv = {support::program_path()};
    if (launch.cwd.empty())
        launch.cwd = rundir;
    if (std::find(launch.unset.begin(), launch.unset.end(), "DISPLAY") == launch.unset.end())
        support::use_x_server(launch, x.display);
    // The program draws as fast as it can and keeps every core it is given
    // busy; a step below the rest of the suite, it still draws dozens of
    // frames a second but leaves the CPU to tests that have work to finish.
    // Speeds are measured against the clock, so the frame rate does not
    // matter (ControlsTest.SpeedDoesNotDependOnTheFrameRate).
    if (launch.niceness == 0 && !launch.at_suite_priority)
        launch.niceness = ProgramNiceness;
    child = support::spawn(launch, root);
}

namespace {
constexpr double StartTimeout = 20.0; // seconds, for the window and for its first frame
} // namespace

void ProgramTest::start_program(const support::Launch& extra, bool wait_for_picture)
{
    start_server();
    launch(extra);
    window = wait_for_window(dpy, child, wait_for_picture ? &first_frame : nullptr);
}

Window wait_for_window(Display* dpy, support::Child& child, support::Image* first_frame)
{
    return support::wait_for_window(dpy, child, first_frame, StartTimeout);
}

double ProgramTest::measure_speed(picture::Motion motion, double interval_s)
{
    // An input sent just before is handled at the program's next poll and
    // moves the blades from the step after it: two more frames on, three
    // fresh frames from now, it is in every frame, however slowly they come.
    for (int frame = 0; frame < 3; ++frame)
        shoot_fresh(dpy, window);
    // Four steps: a slow frame can stretch each one, never past 60 degrees.
    return picture::speed_once_it_shows([&] { return shoot_fresh(dpy, window); }, motion,
                                        interval_s);
}

int ProgramTest::wait_for_exit(double timeout_s)
{
    const int status = support::wait_exit(child, timeout_s);
    if (status >= 0)
        child.pid = -1;
    return status;
}

std::string ProgramTest::save(const support::Image& image, const std::string& name)
{
    std::string path = root + "/" + name + ".ppm";
    support::save_ppm(image, path);
    return path;
}

Shot shoot(Display* dpy, Window window)
{
    const double t = support::now_seconds();
    return {t, support::grab(dpy, window)};
}

namespace {
} // namespace

} // namespace e2e
