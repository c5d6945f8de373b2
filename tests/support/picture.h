// Screenshots of the scene against its independent reference picture: the
// whole frame away from outlines, and the blade angle that a shot shows.
// Shared by the desktop and the browser tests, so both hold the same
// picture to the same standard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace picture {

constexpr int Tolerance = 3; // of 255, per channel

int max_channel_difference(uint32_t a, uint32_t b);
std::string hex(uint32_t rgb); // "#RRGGBB"

// A frame against the reference at a blade angle, on every pixel far enough
// from each outline for its colour to be exact.
struct Comparison {
    size_t compared = 0;
    int worst = 0; // largest channel difference
    int worst_column = 0, worst_row = 0;
    std::string worst_element;
    uint32_t expected = 0, got = 0; // at the worst pixel
    support::Image diff;            // grey by difference, red beyond the tolerance
};
Comparison compare_with_reference(const support::Image& frame, double blade_degrees);
// "worst pixel (X, Y) in the ELEMENT: expected #RRGGBB, got #RRGGBB", for a
// failed comparison's message.
std::string worst_pixel(const Comparison& comparison);

// The blade angle (degrees, modulo 120) that best matches a screenshot.
double fit_blade_angle(const support::Image& image);
// a - b, brought into (-60, 60]: the blades repeat every 120 degrees.
double angle_difference(double a, double b);

// A screenshot with the time it was taken; fitting its angle comes later, so
// that the fit's own time does not stretch a measured interval.
struct Shot {
    double time;
    support::Image image;
};
// Degrees per second from the first shot to the last (positive:
// counter-clockwise), adding up the turn between neighbours: each step must
// stay below 60 degrees, the blades' own ambiguity, however long the whole.
double angular_speed(const std::vector<Shot>& shots);

} // namespace picture
