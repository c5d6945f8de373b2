// An independent picture of the windmill scene, written from its description
// alone: each element's footprint in normalized device coordinates and its
// colours, drawn in painter's order. It shares no code with the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

constexpr int Width = 640;
constexpr int Height = 480;

struct Rgb {
    double r, g, b; // 0 to 1
};

// What the scene shows at one pixel centre (x right, row 0 at the top).
struct Sample {
    Rgb color;
    const char* element;  // "sky", "grass", "body", "roof", "blade", "sun"
    double edge_distance; // pixels to the nearest element outline
};

// Window pixel centre to normalized device coordinates (y up).
double ndc_x(int column);
double ndc_y(int row);

Sample sample(int column, int row, double blade_degrees);

// The whole frame as 0xRRGGBB, and a mask of pixels far enough from every
// outline (more than margin_px) for their colour to be exact.
struct Frame {
    std::vector<uint32_t> pixels;
    std::vector<bool> exact;
    std::vector<double> edge_distance; // as Sample's
};
Frame render(double blade_degrees, double margin_px = 1.5);

uint32_t to_rgb8(const Rgb& c);

} // namespace reference
