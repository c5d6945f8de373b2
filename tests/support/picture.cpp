// Screenshots of the scene against its reference picture.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "process.h"
#include "program.h"
#include "reference.h"

namespace picture {

namespace {

// The steps the speed and the motion are read from, by the scene's speed:
// a turning step of 48 degrees at most leaves room, within the blades' 60
// degrees of ambiguity, for a test's slack; a still picture is told from a
// turning one by a step of 90 degrees at most (turning blades look still
// again after 120); and the shortest step of turning blades moves them 9
// degrees, well beyond the fit's noise.
constexpr double LongestTurningStep = 48 / support::TurnSpeed; // seconds
constexpr double LongestStillStep = 90 / support::TurnSpeed;
constexpr double ShortestTurn = 9; // degrees

// Signed, so that subtracting two channels can go below zero instead of wrapping round.
int channel(uint32_t rgb, int shift)
{
    return static_cast<int>((rgb >> shift) & 0xFF);
}

// The region the blades can reach: within 0.31 of the hub (0, 0.2).
constexpr int FirstColumn = 214, LastColumn = 426, FirstRow = 116, LastRow = 268;

// Every stride-th pixel of the region in both directions: every second is
// plenty for a tenth of a degree on blades some 90 pixels long, at a
// quarter of the cost, and every fourth for the nearest few degrees.
double mismatch(const support::Image& image, double degrees, int stride)
{
    double sum = 0;
    for (int row = FirstRow; row <= LastRow; row += stride)
        for (int column = FirstColumn; column <= LastColumn; column += stride) {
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
    // A frame of another size cannot be compared pixel by pixel: compared stays 0, which matches()
    // refuses although both worst values are 0 as well.
    if (frame.width != reference::Width || frame.height != reference::Height)
        return result;
    const reference::Frame expected = reference::render(blade_degrees);
    result.diff = {frame.width, frame.height, std::vector<uint32_t>(frame.pixels.size())};
    size_t worst_at = 0;
    // Below the smallest possible excess, 0 - 16 = -16, so the first compared pixel replaces it
    // even in a perfect frame.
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
        // Ranked by the excess over its own allowance, not by the raw difference: an edge pixel
        // off by 10 (excess -6) loses to an inner one off by 4 (excess 1).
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
    // A shot of a window not on the screen has no picture, and no angle.
    if (image.width <= LastColumn || image.height <= LastRow ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        throw std::invalid_argument("no blade angle in a shot of " + std::to_string(image.width) +
                                    " x " + std::to_string(image.height) +
                                    " pixels, which holds no picture of the scene");
    // From the nearest 2 degrees on a coarse grid of pixels, to the nearest
    // half degree within those, to the nearest tenth: a third of the cost
    // of every tenth within 2 degrees, which on a busy machine would
    // stretch the runs of shots it is asked to read.
    double best = 0;
    double best_error = 1e300;
    auto consider = [&](double degrees, int stride) {
        const double e = mismatch(image, degrees, stride);
        if (e < best_error) {
            best_error = e;
            best = degrees;
        }
    };
    for (int degrees = 0; degrees < 120; degrees += 2)
        consider(degrees, 4);
    const double coarse = best;
    best_error = 1e300;
    for (int half = -4; half <= 4; ++half)
        consider(coarse + half / 2.0, 2);
    const double nearer = best;
    for (int tenth = -5; tenth <= 5; ++tenth)
        consider(nearer + tenth / 10.0, 2);
    return std::fmod(best + 120.0, 120.0);
}

double angle_difference(double a, double b)
{
    // fmod keeps the sign of a - b, so d lies between -120 and 120 and one correction is enough: 5
    // - 115 = -110 becomes 10, a small step across the wrap.
    double d = std::fmod(a - b, 120.0);
    if (d > 60.0)
        d -= 120.0;
    if (d <= -60.0)
        d += 120.0;
    return d;
}

double off_the_clock(const Shot& earlier, const Shot& later, double degrees_per_second)
{
    const double expected =
        fit_blade_angle(earlier.image) + degrees_per_second * (later.time - earlier.time);
    const double off = angle_difference(fit_blade_angle(later.image), expected);
    // What the shots' times, each known to within its spread, leave open.
    const double open = std::fabs(degrees_per_second) * (earlier.spread + later.spread);
    return off > 0 ? std::max(0.0, off - open) : std::min(0.0, off + open);
}

double speed_over(const std::function<Shot()>& shoot, double interval_s, Motion shown)
{
    // Under the blades' 60 degrees of ambiguity at the scene's speed and the
    // slack of a test, however late in its run the one shot and however
    // early the other was taken: a busy machine's screenshots take long,
    // and a step longer than it looks would turn the ambiguity into the
    // wrong direction.
    const double longest_step = shown == Motion::Still ? LongestStillStep : LongestTurningStep;
    // Each step is told from on its own, so a step too long to be read (a
    // late picture) is left out rather than the whole run taken again: on a
    // small machine a compositor's capture can take over a second now and
    // then, and a run of four readable steps in a row may not come at all. A
    // shot every quarter of the interval, or more often where that is
    // long, each begun that long after the one before began: a slow
    // capture's run is part of its step, not added to it. The angles are
    // fitted after, so that the fits do not stretch the steps.
    const double gap = std::min(interval_s / 4, 0.3);
    // Where a shot's time is known only to within its spread, the steps go
    // on until what the spreads at the ends of each run of steps in a row
    // could add to the time is a tenth of it at most: a busy browser's
    // screenshot takes long, and a speed over a second of such shots could
    // be off by a third.
    constexpr double LargestError = 0.1;
    const double patience = std::max(10 * interval_s, 20.0);
    const double deadline = support::now_seconds() + patience;
    // The shots the readable steps join, and each step as the indices of
    // its two: a shot between two steps is fitted once.
    std::vector<Shot> shots;
    std::vector<std::pair<size_t, size_t>> steps;
    double began = support::now_seconds();
    Shot last = shoot();
    double timed = 0;
    double closed_runs_error = 0; // the spreads at the ends of the runs before
    double open_run_start = -1;   // the spread at the start of this run, if one is open
    const auto error = [&] {
        return closed_runs_error + (open_run_start >= 0 ? open_run_start + last.spread : 0.0);
    };
    while ((timed < interval_s || error() > LargestError * timed) &&
           support::now_seconds() < deadline) {
        support::sleep_seconds(std::max(0.0, began + gap - support::now_seconds()));
        began = support::now_seconds();
        Shot next = shoot();
        if ((next.time + next.spread) - (last.time - last.spread) <= longest_step) {
            timed += next.time - last.time;
            if (open_run_start < 0) {
                open_run_start = last.spread;
                shots.push_back(last);
            }
            shots.push_back(next);
            steps.emplace_back(shots.size() - 2, shots.size() - 1);
        } else if (open_run_start >= 0) {
            closed_runs_error += open_run_start + last.spread;
            open_run_start = -1;
        }
        last = std::move(next);
    }
    if (timed < interval_s / 2) {
        std::fprintf(stderr, "the speed could not be read: %g s of steps short enough in %g s\n",
                     timed, patience);
        return std::nan("");
    }
    std::vector<double> angles(shots.size());
    std::transform(shots.begin(), shots.end(), angles.begin(),
                   [](const Shot& shot) { return fit_blade_angle(shot.image); });
    double turned = 0;
    for (const auto& [from, to] : steps)
        turned += angle_difference(angles[to], angles[from]);
    return turned / timed;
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
// right way. Turning blades move at least ShortestTurn in the shortest step
// taken, still ones a tenth of a degree at most (the fit's own step); a
// step in between is a step of neither.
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
    // Pairs of shots a step apart long enough for turning blades to move
    // well beyond the fit's noise, short enough (with each shot's spread)
    // to stay far below 60 degrees, the blades' own ambiguity, where the
    // wrong way round would read as the right one. Blades turning at any
    // speed near the scene's look still only after a step of a whole 120
    // degrees, so a still picture may take longer (a shot of an unchanging
    // window waits for a change that does not come). Each pair is fitted
    // after it is taken, so that the fits do not stretch it.
    constexpr double ShortestStep = ShortestTurn / support::TurnSpeed;
    const double longest_step = motion == Motion::Still ? LongestStillStep : LongestTurningStep;
    const double deadline = support::now_seconds() + timeout_s;
    while (support::now_seconds() < deadline) {
        const Shot first = shoot();
        support::sleep_seconds(ShortestStep);
        const Shot second = shoot();
        // A shot of a window not (yet) on the screen has no picture.
        const bool pictured = !first.image.pixels.empty() && !second.image.pixels.empty();
        const bool readable =
            pictured && second.time - first.time >= ShortestStep * 0.8 &&
            (second.time + second.spread) - (first.time - first.spread) <= longest_step;
        if (readable && shows(motion, angle_difference(fit_blade_angle(second.image),
                                                       fit_blade_angle(first.image))))
            return true;
    }
    std::fprintf(stderr, "the blades were not seen %s within %g s\n", motion_name(motion),
                 timeout_s);
    return false;
}

double speed_once_it_shows(const std::function<Shot()>& shoot, Motion motion, double interval_s)
{
    if (!await_motion(shoot, motion))
        return std::nan("");
    return speed_over(shoot, interval_s, motion);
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
