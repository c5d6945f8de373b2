// The windmill picture: eight placements of the three meshes, drawn in
// painter's order once per frame. Coordinates are normalized device
// coordinates; there is no camera and no projection.
#include "scene.h"

#include <cmath>

#include "animation.h"
#include "geometry.h"

namespace {

using Mat4 = vmath::Tmat4<float>;
using DrawRoutine = void (*)(GLuint obj, GLuint color);

const vmath::Tvec3<float> ZAxis(0.0f, 0.0f, 1.0f);

// Placed as translate * rotate * scale: scaled first, then turned, then moved.
struct Placement {
    GLuint mesh;
    GLuint colors;
    DrawRoutine draw;
    float x, y;    // translation
    float degrees; // rotation about the z axis
    float sx, sy;  // scale
};

void draw_placed(const Placement& p)
{
    const Mat4 translate_matrix = vmath::translate(p.x, p.y, 0.0f);
    const Mat4 rotate_matrix = vmath::rotate(p.degrees, ZAxis);
    const Mat4 scale_matrix = vmath::scale(p.sx, p.sy, 1.0f);
    model_matrix = (translate_matrix * rotate_matrix) * scale_matrix;
    p.draw(p.mesh, p.colors);
}

// Each blade is the triangle turned by -45 degrees (so that its right angle
// points up), squeezed to 0.1 x 0.3, moved down so that the right angle sits
// at the origin, spun by its angle and carried up to the hub on the roof's
// apex: pivot * spin * translate * scale * rotate.
void draw_blades(float inv_sqrt2)
{
    const Mat4 translate_matrix = vmath::translate(0.0f, -0.3f, 0.0f);
    const Mat4 rotate_matrix = vmath::rotate(-45.0f, ZAxis);
    const Mat4 scale_matrix = vmath::scale(0.05f * inv_sqrt2, 0.3f * inv_sqrt2, 1.0f);
    const Mat4 pivot_matrix = vmath::translate(0.0f, 0.2f, 0.0f);
    for (int i = 0; i < 3; ++i) {
        const float angle = fan_angle + 120.0f * static_cast<float>(i);
        const Mat4 spin_matrix = vmath::rotate(angle, ZAxis);
        model_matrix =
            (((pivot_matrix * spin_matrix) * translate_matrix) * scale_matrix) * rotate_matrix;
        draw_color_object(Triangle, BladeColors);
    }
}

} // namespace

void render_scene()
{
    // Taken in double, then applied in single precision.
    const auto inv_sqrt2 = static_cast<float>(1.0 / std::sqrt(2.0));
    const float roof = 0.3f * inv_sqrt2;

    const Placement backdrop[] = {
        // mesh    colours      routine            x      y      deg     sx     sy
        {Square, SkyColors, draw_color_object, 0.0f, 0.25f, 0.0f, 1.0f, 0.75f},
        {Square, GrassColors, draw_color_object, 0.0f, -0.75f, 0.0f, 1.0f, 0.25f},
        {Square, MillColors, draw_color_object, 0.0f, -0.35f, 0.0f, 0.25f, 0.25f},
        {Triangle, RoofColors, draw_color_object, 0.0f, -0.1f, -45.0f, roof, roof},
    };
    const Placement sun = {Sun, SunColors, draw_color_fan_object, -0.5f, 0.5f, 0.0f, 0.15f, 0.15f};

    model_matrix = Mat4::identity();
    for (const Placement& p : backdrop)
        draw_placed(p);
    draw_blades(inv_sqrt2);
    draw_placed(sun); // last: nothing covers it
}
