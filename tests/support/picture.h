// Screenshots of the scene against its independent reference picture: the
// whole frame away from outlines, and the blade angle that a shot shows.
// Shared by the desktop and the browser tests, so both hold the same
// picture to the same standard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace picture {

constexpr int Tolerance = 3; // of 255, per channel

// Where a picture passed through another renderer's hands (a browser's
// anti-aliasing, a dense picture scaled down), its edges may differ from
// the reference by more than Tolerance: near an outline, within EdgeBand
// pixels of it, EdgeTolerance is allowed. That is still far less than a
// blurred buffer or a shape out of place makes there.
constexpr double EdgeBand = 2.5; // pixels
constexpr int EdgeTolerance = 16;

int max_channel_difference(uint32_t a, uint32_t b);
std::string hex(uint32_t rgb); // "#RRGGBB"

// A frame against the reference at a blade angle, on every pixel far enough
// from each outline for its colour to be exact; with an edge band, the
// pixels within it of an outline are held to EdgeTolerance instead.
struct Comparison {
    size_t compared = 0;
    int worst = 0;                       // largest channel difference away from the edge band
    int edge_worst = 0;                  // and within it
    int worst_column = 0, worst_row = 0; // the pixel furthest beyond what it is allowed
    std::string worst_element;
    uint32_t expected = 0, got = 0; // at that pixel
    support::Image diff;            // grey by difference, red beyond the tolerance
};
Comparison compare_with_reference(const support::Image& frame, double blade_degrees,
                                  double edge_band = 0);
// Every compared pixel within what it is allowed.
bool matches(const Comparison& comparison);
// "worst pixel (X, Y) in the ELEMENT: expected #RRGGBB, got #RRGGBB", and
// the largest differences, for a failed comparison's message.
std::string worst_pixel(const Comparison& comparison);

// The blade angle (degrees, modulo 120) that best matches a 640 x 480 shot
// of the scene; throws std::invalid_argument for a shot with no picture (or
// one too small to hold the blades).
double fit_blade_angle(const support::Image& image);
// a - b, brought into (-60, 60]: the blades repeat every 120 degrees.
double angle_difference(double a, double b);

// A screenshot with the time it was taken; fitting its angle comes later, so
// that the fit's own time does not stretch a measured interval.
struct Shot {
    double time;
    support::Image image;
    // The picture was taken somewhere within time - spread and time +
    // spread: half the run of what took it (a compositor's screenshot, a
    // browser driver's), where that run is long.
    double spread = 0;
};
// What an input does to the blades, as the pictures show it.
enum class Motion { Still, CounterClockwise, Clockwise };

// The speed over interval_s or more of steps a quarter of it apart (0.3 s
// at most), each readable on its own: well below the blades' 60 degrees of
// ambiguity at the scene's speed for blades the pictures have shown in that
// motion, however the shots' times spread (still ones are read over longer
// steps, as a still picture takes longer to shoot). A step that is not is
// left out; where the shots' spreads are large, the steps go on until they
// could move the speed by a tenth at most. NaN, and a line on standard
// error, when not even half of interval_s could be read in ten times as
// long.
double speed_over(const std::function<Shot()>& shoot, double interval_s, Motion shown);

// How far a later shot's blades stand from where the earlier one's and the
// clock put them, turning counter-clockwise at that speed meanwhile (a
// window hidden, minimized, shown again): degrees, within (-60, 60], beyond
// what the shots' spreads leave open.
double off_the_clock(const Shot& earlier, const Shot& later, double degrees_per_second);

// Waits until two shots in a row show the blades in that motion: shots far
// enough apart for turning blades to have moved some degrees, and near
// enough for the step between them to be readable. From the later of the
// two on, every picture shows the input's effect. At most timeout_s; says
// on standard error if the motion never showed, and whether it did: a case
// that waits for it fails where it did not.
[[nodiscard]] bool await_motion(const std::function<Shot()>& shoot, Motion motion,
                                double timeout_s = 15.0);
// What a case measures after an input: the speed over about interval_s,
// once the pictures show the motion the input should have brought; NaN
// (which fails any comparison) where they never show it. A speed that is
// wrong is measured as it is, never taken again.
double speed_once_it_shows(const std::function<Shot()>& shoot, Motion motion, double interval_s);

// Where a picture of the scene of this size lies on a screen: its top row
// the sky's blue, its bottom row the grass's green. None if there is none.
struct Place {
    int x = 0, y = 0;
};
std::optional<Place> find_scene(const support::Image& screen, int width = 640, int height = 480);
// Whether a picture at twice the size was drawn at that size, not made
// from one of half the size: the 2 x 2 squares of pixels that are not all
// one colour (none, in a picture scaled up).
size_t squares_with_detail(const support::Image& image);
// That part of an image.
support::Image cropped(const support::Image& screen, int x, int y, int width, int height);

} // namespace picture
