// Screenshots of the scene against its reference picture.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "process.h"
#include "reference.h"

namespace picture {

namespace {

int channel(uint32_t rgb, int shift)
{
    return static_cast<int>((rgb >> shift) & 0xFF);
}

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
            for (const int shift : {16, 8, 0}) {
                const int d = channel(want, shift) - channel(got, shift);
                sum += d * d;
            }
        }
    return sum;
}

} // namespace

int max_channel_difference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (const int shift : {16, 8, 0})
        worst = std::max(worst, std::abs(channel(a, shift) - channel(b, shift)));
    return worst;
}

std::string hex(uint32_t rgb)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%06X", rgb);
    return text;
}

std::string worst_pixel(const Comparison& comparison)
{
    return "worst pixel (" + std::to_string(comparison.worst_column) + ", " +
           std::to_string(comparison.worst_row) + ") in the " + comparison.worst_element +
           ": expected " + hex(comparison.expected) + ", got " + hex(comparison.got) +
           " (largest difference " + std::to_string(comparison.worst) + ", at an edge " +
           std::to_string(comparison.edge_worst) + ")";
}

Comparison compare_with_reference(const support::Image& frame, double blade_degrees,
                                  double edge_band)
{
    Comparison result;
    if (frame.width != reference::Width || frame.height != reference::Height)
        return result;
    const reference::Frame expected = reference::render(blade_degrees);
    result.diff = {frame.width, frame.height, std::vector<uint32_t>(frame.pixels.size())};
    size_t worst_at = 0;
    int worst_excess = -256;
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        if (!expected.exact[i])
            continue;
        ++result.compared;
        const int d = max_channel_difference(frame.pixels[i], expected.pixels[i]);
        const bool at_edge = expected.edge_distance[i] <= edge_band;
        const int allowed = at_edge ? EdgeTolerance : Tolerance;
        int& worst = at_edge ? result.edge_worst : result.worst;
        worst = std::max(worst, d);
        result.diff.pixels[i] = d > allowed ? 0xFF0000 : static_cast<uint32_t>(d * 40) * 0x010101;
        if (d - allowed > worst_excess) {
            worst_excess = d - allowed;
            worst_at = i;
        }
    }
    result.worst_column = static_cast<int>(worst_at % static_cast<size_t>(frame.width));
    result.worst_row = static_cast<int>(worst_at / static_cast<size_t>(frame.width));
    result.worst_element =
        reference::sample(result.worst_column, result.worst_row, blade_degrees).element;
    result.expected = expected.pixels[worst_at];
    result.got = frame.pixels[worst_at];
    return result;
}

bool matches(const Comparison& comparison)
{
    return comparison.compared > 0 && comparison.worst <= Tolerance &&
           comparison.edge_worst <= EdgeTolerance;
}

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

double angular_speed(const std::vector<Shot>& shots)
{
    if (shots.size() < 2)
        return 0;
    double turned = 0;
    double previous = fit_blade_angle(shots.front().image);
    for (size_t i = 1; i < shots.size(); ++i) {
        const double angle = fit_blade_angle(shots[i].image);
        turned += angle_difference(angle, previous);
        previous = angle;
    }
    return turned / (shots.back().time - shots.front().time);
}

double speed_over(const std::function<Shot()>& shoot, double interval_s)
{
    // Under 60 degrees at 60 degrees a second and the slack of a test,
    // however late in its run the one shot and however early the other was
    // taken: a busy machine's screenshots take long, and a step longer than
    // it looks would turn the blades' ambiguity into the wrong direction.
    constexpr double LongestStep = 0.8;
    std::vector<Shot> shots;
    for (int attempt = 0; attempt < 10; ++attempt) {
        shots = {shoot()};
        bool even = true;
        for (int step = 0; step < 4 && even; ++step) {
            support::sleep_seconds(interval_s / 4);
            shots.push_back(shoot());
            const Shot& from = shots[shots.size() - 2];
            const Shot& to = shots.back();
            even = (to.time + to.spread) - (from.time - from.spread) <= LongestStep;
        }
        if (even)
            break;
    }
    return angular_speed(shots);
}

namespace {

const char* motion_name(Motion motion)
{
    switch (motion) {
    case Motion::Still:
        return "standing still";
    case Motion::CounterClockwise:
        return "turning counter-clockwise";
    case Motion::Clockwise:
        return "turning clockwise";
    }
    return "";
}

// Whether the step between two shots, each read on its own, shows the
// motion: standing still within a degree, turning by three or more the
// right way. At 60 degrees a second, turning blades move at least nine in
// the shortest step taken, still ones a tenth of a degree at most (the
// fit's own step); a step in between is a step of neither.
bool shows(Motion motion, double turned)
{
    switch (motion) {
    case Motion::Still:
        return std::fabs(turned) < 1.0;
    case Motion::CounterClockwise:
        return turned >= 3.0;
    case Motion::Clockwise:
        return turned <= -3.0;
    }
    return false;
}

} // namespace

bool await_motion(const std::function<Shot()>& shoot, Motion motion, double timeout_s)
{
    // A step long enough for turning blades to move well beyond the fit's
    // noise, short enough (with each shot's spread) to stay far below 60
    // degrees, the blades' own ambiguity, where the wrong way round would
    // read as the right one. Blades turning at any speed near 60 degrees a
    // second look still only after a step of some 2 s (a whole 120), so a
    // still picture may take longer (a shot of an unchanging window waits
    // for a change that does not come).
    constexpr double ShortestStep = 0.15;
    const double longest_step = motion == Motion::Still ? 1.5 : 0.8;
    const double deadline = support::now_seconds() + timeout_s;
    Shot last = shoot();
    double last_angle = fit_blade_angle(last.image);
    while (support::now_seconds() < deadline) {
        support::sleep_seconds(ShortestStep);
        Shot next = shoot();
        const double next_angle = fit_blade_angle(next.image);
        const double step = next.time - last.time;
        const bool readable = step >= ShortestStep * 0.8 &&
                              (next.time + next.spread) - (last.time - last.spread) <= longest_step;
        if (readable && shows(motion, angle_difference(next_angle, last_angle)))
            return true;
        last = std::move(next);
        last_angle = next_angle;
    }
    std::fprintf(stderr, "the blades were not seen %s within %g s\n", motion_name(motion),
                 timeout_s);
    return false;
}

double speed_once_it_shows(const std::function<Shot()>& shoot, Motion motion, double interval_s)
{
    await_motion(shoot, motion);
    return speed_over(shoot, interval_s);
}

namespace {

// The scene's top row is the sky's pure blue, its bottom row the grass's
// pure green, to within a shade (the gradients' first steps) and a third
// more where a fractional scale blends a row or a column at the picture's
// edge with what lies beside it.
bool is_sky_top(uint32_t pixel)
{
    return (pixel & 0xFF) >= 0xB0 && ((pixel >> 8) & 0xFF) <= 0x30 && (pixel >> 16) <= 0x30;
}

bool is_grass_bottom(uint32_t pixel)
{
    return ((pixel >> 8) & 0xFF) >= 0xB0 && (pixel & 0xFF) <= 0x30 && (pixel >> 16) <= 0x30;
}

bool grass_along(const support::Image& screen, int x, int y, int width)
{
    for (int i = 2; i < width - 2; i += width / 7)
        if (!is_grass_bottom(screen.at(x + i, y)))
            return false;
    return true;
}

} // namespace

std::optional<Place> find_scene(const support::Image& screen, int width, int height)
{
    for (int y = 0; y + height <= screen.height; ++y) {
        int run = 0;
        for (int x = 0; x < screen.width; ++x) {
            run = is_sky_top(screen.at(x, y)) ? run + 1 : 0;
            const int left = x - run + 1;
            const bool ends = x + 1 == screen.width || !is_sky_top(screen.at(x + 1, y));
            if (run == width && ends && grass_along(screen, left, y + height - 1, width))
                return Place{left, y};
        }
    }
    return std::nullopt;
}

size_t squares_with_detail(const support::Image& image)
{
    size_t found = 0;
    for (int row = 0; row + 1 < image.height; row += 2)
        for (int column = 0; column + 1 < image.width; column += 2) {
            const uint32_t first = image.at(column, row);
            found += image.at(column + 1, row) != first || image.at(column, row + 1) != first ||
                             image.at(column + 1, row + 1) != first
                         ? 1
                         : 0;
        }
    return found;
}

support::Image cropped(const support::Image& screen, int x, int y, int width, int height)
{
    support::Image part{width, height, {}};
    part.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column)
            part.pixels.push_back(screen.at(column, row));
    return part;
}

} // namespace picture
