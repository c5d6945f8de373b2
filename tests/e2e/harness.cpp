#include "e2e/harness.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sys/stat.h>

namespace e2e {

void ProgramTest::SetUp()
{
    root = support::make_temp_dir("e2e");
    rundir = root + "/run";
    mkdir(rundir.c_str(), 0755);
    for (const char* name : {"trans.vert", "trans.frag"})
        write_shader(name, support::read_file(support::source_dir() + "/" + name));
}

void ProgramTest::TearDown()
{
    if (child.pid > 0 && support::wait_exit(child, 0.0) < 0)
        support::kill_child(child);
    if (dpy != nullptr)
        XCloseDisplay(dpy);
    support::stop_xvfb(x);
    if (!HasFailure())
        support::remove_tree(root);
    else
        std::printf("scratch files kept in %s\n", root.c_str());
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
        launch.env.insert(launch.env.begin(), "DISPLAY=" + x.display);
    child = support::spawn(launch, root);
}

void ProgramTest::start_program(const support::Launch& extra, bool wait_for_picture)
{
    start_server();
    launch(extra);
    window = support::find_window(dpy, "Marvola 2022", 20.0);
    ASSERT_NE(window, 0u) << "no window; stderr: " << err();
    if (wait_for_picture) {
        first_frame = support::grab_first_frame(dpy, window, 20.0);
        ASSERT_FALSE(first_frame.pixels.empty());
    }
    support::focus(dpy, window);
}

double ProgramTest::measure_speed(double interval_s)
{
    const Shot a = shoot(dpy, window);
    support::sleep_seconds(interval_s);
    const Shot b = shoot(dpy, window);
    return angular_speed(a, b);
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

namespace {

// The region the blades can reach: within 0.31 of the hub (0, 0.2).
constexpr int FirstColumn = 214, LastColumn = 426, FirstRow = 116, LastRow = 268;

// Every second pixel of the region in both directions: plenty for a tenth of
// a degree on blades some 90 pixels long, at a quarter of the cost.
double mismatch(const support::Image& image, double degrees)
{
    double sum = 0;
    for (int row = FirstRow; row <= LastRow; row += 2)
        for (int column = FirstColumn; column <= LastColumn; column += 2) {
            const uint32_t want = reference::to_rgb8(reference::sample(column, row, degrees).color);
            const uint32_t got = image.at(column, row);
            for (int shift : {16, 8, 0}) {
                const int d = static_cast<int>((want >> shift) & 0xFF) -
                              static_cast<int>((got >> shift) & 0xFF);
                sum += d * d;
            }
        }
    return sum;
}

} // namespace

double fit_blade_angle(const support::Image& image)
{
    double best = 0;
    double best_error = 1e300;
    auto consider = [&](double degrees) {
        const double e = mismatch(image, degrees);
        if (e < best_error) {
            best_error = e;
            best = degrees;
        }
    };
    for (int degrees = 0; degrees < 120; degrees += 2)
        consider(degrees);
    const double coarse = best;
    for (int tenth = -20; tenth <= 20; ++tenth)
        consider(coarse + tenth / 10.0);
    return std::fmod(best + 120.0, 120.0);
}

double angle_difference(double a, double b)
{
    double d = std::fmod(a - b, 120.0);
    if (d > 60.0)
        d -= 120.0;
    if (d <= -60.0)
        d += 120.0;
    return d;
}

Shot shoot(Display* dpy, Window window)
{
    const double t = support::now_seconds();
    return {t, support::grab(dpy, window)};
}

double angular_speed(const Shot& a, const Shot& b)
{
    return angle_difference(fit_blade_angle(b.image), fit_blade_angle(a.image)) / (b.time - a.time);
}

} // namespace e2e
