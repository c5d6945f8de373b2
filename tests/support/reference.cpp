// An independent picture of the windmill scene, from its description alone.
#include "reference.h"

#include <algorithm>
#include <cmath>

namespace reference {

namespace {

constexpr double Pi = 3.14159265358979323846;

struct Point {
    double x, y; // in window pixels, y down
};

Point to_pixels(double x, double y)
{
    return {(x + 1.0) * Width / 2.0, (1.0 - y) * Height / 2.0};
}

double cross(Point a, Point b, Point p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

double segment_distance(Point a, Point b, Point p)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double t =
        std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

Rgb mix(const Rgb& a, const Rgb& b, double t) // a at t = 0, b at t = 1
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

const Rgb Blue{0, 0, 1};
const Rgb White{1, 1, 1};
const Rgb DarkGreen{0, 0.5, 0};
const Rgb Green{0, 1, 0};
const Rgb Brown{0.54, 0.27, 0.07};
const Rgb Red{1, 0, 0};
const Rgb Yellow{1, 1, 0};

// A triangle with a colour at each corner, interpolated linearly.
struct Triangle {
    Point p[3];
    Rgb c[3];
};

bool inside(const Triangle& t, Point q, Rgb* color)
{
    const double area = cross(t.p[0], t.p[1], t.p[2]);
    const double w0 = cross(t.p[1], t.p[2], q) / area;
    const double w1 = cross(t.p[2], t.p[0], q) / area;
    const double w2 = cross(t.p[0], t.p[1], q) / area;
    if (w0 < 0 || w1 < 0 || w2 < 0)
        return false;
    *color = {w0 * t.c[0].r + w1 * t.c[1].r + w2 * t.c[2].r,
              w0 * t.c[0].g + w1 * t.c[1].g + w2 * t.c[2].g,
              w0 * t.c[0].b + w1 * t.c[1].b + w2 * t.c[2].b};
    return true;
}

double outline_distance(const Triangle& t, Point q)
{
    return std::min({segment_distance(t.p[0], t.p[1], q), segment_distance(t.p[1], t.p[2], q),
                     segment_distance(t.p[2], t.p[0], q)});
}

// Blade i at angle a (degrees): white at the hub (0, 0.2), blue at its outer
// corners hub + 0.3 (sin a, -cos a) +- 0.05 (cos a, sin a).
Triangle blade(double degrees)
{
    const double a = degrees * Pi / 180.0;
    const double ox = 0.3 * std::sin(a);
    const double oy = 0.2 - 0.3 * std::cos(a);
    const double hx = 0.05 * std::cos(a);
    const double hy = 0.05 * std::sin(a);
    return {{to_pixels(0, 0.2), to_pixels(ox + hx, oy + hy), to_pixels(ox - hx, oy - hy)},
            {White, Blue, Blue}};
}

} // namespace

double ndc_x(int column)
{
    return (column + 0.5) / (Width / 2.0) - 1.0;
}
double ndc_y(int row)
{
    return 1.0 - (row + 0.5) / (Height / 2.0);
}

Sample sample(int column, int row, double blade_degrees)
{
    const double x = ndc_x(column);
    const double y = ndc_y(row);
    const Point q{column + 0.5, row + 0.5};
    Sample s{{0, 0, 0}, "none", 1e9};
    auto near = [&s](double d) { s.edge_distance = std::min(s.edge_distance, d); };

    // Sky (y from -0.5 to 1, blue at the top, white at the bottom) and grass
    // (y from -1 to -0.5, dark green at the top, green at the bottom) share
    // one horizontal edge and fill the viewport.
    const double horizon = to_pixels(0, -0.5).y;
    near(std::fabs(q.y - horizon));
    if (y >= -0.5)
        s = {mix(White, Blue, (y + 0.5) / 1.5), "sky", s.edge_distance};
    else
        s = {mix(Green, DarkGreen, (y + 1.0) / 0.5), "grass", s.edge_distance};

    // Body: x from -0.25 to 0.25, y from -0.6 to -0.1, one brown.
    const Point b0 = to_pixels(-0.25, -0.1);
    const Point b1 = to_pixels(0.25, -0.6);
    const double inside_body = std::min({q.x - b0.x, b1.x - q.x, q.y - b0.y, b1.y - q.y});
    if (inside_body >= 0) {
        s.color = Brown;
        s.element = "body";
    }
    near(inside_body >= 0 ? inside_body
                          : std::hypot(std::max({b0.x - q.x, 0.0, q.x - b1.x}),
                                       std::max({b0.y - q.y, 0.0, q.y - b1.y})));

    Rgb c{};
    const Triangle roof{{to_pixels(0.3, -0.1), to_pixels(0, 0.2), to_pixels(-0.3, -0.1)},
                        {Red, Red, Red}};
    if (inside(roof, q, &c)) {
        s.color = c;
        s.element = "roof";
    }
    near(outline_distance(roof, q));

    for (int i = 0; i < 3; ++i) {
        const Triangle t = blade(blade_degrees + 120.0 * i);
        if (inside(t, q, &c)) {
            s.color = c;
            s.element = "blade";
        }
        near(outline_distance(t, q));
    }

    // Sun: radius 0.15 about (-0.5, 0.5), white at the centre, yellow at the
    // rim. In pixels the disc is an ellipse, 48 by 36.
    const double rho = std::hypot((x + 0.5) / 0.15, (y - 0.5) / 0.15);
    if (rho <= 1.0) {
        s.color = mix(White, Yellow, rho);
        s.element = "sun";
    }
    near(std::fabs(rho - 1.0) * 36.0);
    return s;
}

uint32_t to_rgb8(const Rgb& c)
{
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

Frame render(double blade_degrees, double margin_px)
{
    Frame frame;
    const auto count = static_cast<size_t>(Width) * Height;
    frame.pixels.resize(count);
    frame.exact.resize(count);
    frame.edge_distance.resize(count);
    for (int row = 0; row < Height; ++row)
        for (int column = 0; column < Width; ++column) {
            const Sample s = sample(column, row, blade_degrees);
            const auto i = static_cast<size_t>(row) * Width + static_cast<size_t>(column);
            frame.pixels[i] = to_rgb8(s.color);
            frame.exact[i] = s.edge_distance > margin_px;
            frame.edge_distance[i] = s.edge_distance;
        }
    return frame;
}

} // namespace reference
