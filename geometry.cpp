// The meshes: corner and colour tables, their expansion into flat vertex
// arrays, the one-time upload, and the two draw routines.
#include "geometry.h"

#include <cmath>
#include <vector>

GLuint VAOs[NumObjects];
GLuint ObjBuffers[NumObjects][NumObjBuffers];
GLuint ColorBuffers[NumColorBuffers];
GLint numVertices[NumObjects];
GLint posCoords = 2;
GLint colCoords = 4;

GLuint trans_program = 0;
GLint trans_vPos = 0;
GLint trans_vCol = 0;
GLint trans_model_mat_loc = 0;

vmath::Tmat4<float> model_matrix;

// Buffers are uploaded straight from arrays of these.
static_assert(sizeof(Position) == 2 * sizeof(float), "a Position is two packed floats");
static_assert(sizeof(Color) == 4 * sizeof(float), "a Color is four packed floats");

namespace {

using Triple = vmath::Tvec3<int>;

const Color Blue(0.0f, 0.0f, 1.0f, 1.0f);
const Color White(1.0f, 1.0f, 1.0f, 1.0f);
const Color DarkGreen(0.0f, 0.5f, 0.0f, 1.0f);
const Color Green(0.0f, 1.0f, 0.0f, 1.0f);
const Color Brown(0.54f, 0.27f, 0.07f, 1.0f);
const Color Red(1.0f, 0.0f, 0.0f, 1.0f);
const Color Yellow(1.0f, 1.0f, 0.0f, 1.0f);

// One colour per corner of an indexed mesh, bound for one colour buffer.
struct ColorSet {
    GLuint id;
    std::vector<Color> corner_colors;
};

template <typename Element>
void upload(GLuint buffer, const std::vector<Element>& elements, GLint components, GLint vertices)
{
    const auto bytes = static_cast<GLsizeiptr>(sizeof(float)) * components * vertices;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, bytes, elements.data(), GL_STATIC_DRAW);
}

// Expands an indexed mesh into flat arrays, three vertices per triple, and
// uploads the positions to the object's own buffer and each colour set to its
// buffer in the pool. There is no index buffer: the draws use glDrawArrays.
void build_indexed(GLuint obj, const std::vector<Position>& corners,
                   const std::vector<Triple>& triples, const std::vector<ColorSet>& color_sets)
{
    glBindVertexArray(VAOs[obj]);

    std::vector<Position> positions;
    std::vector<std::vector<Color>> colors(color_sets.size());
    for (const Triple& triple : triples)
        for (int k = 0; k < 3; ++k) {
            const auto corner = static_cast<std::size_t>(triple[static_cast<std::size_t>(k)]);
            positions.push_back(corners[corner]);
            for (std::size_t set = 0; set < color_sets.size(); ++set)
                colors[set].push_back(color_sets[set].corner_colors[corner]);
        }
    numVertices[obj] = 3 * static_cast<GLint>(triples.size());

    glGenBuffers(NumObjBuffers, ObjBuffers[obj]);
    upload(ObjBuffers[obj][PosBuffer], positions, posCoords, numVertices[obj]);
    for (std::size_t set = 0; set < color_sets.size(); ++set)
        upload(ColorBuffers[color_sets[set].id], colors[set], colCoords, numVertices[obj]);
}

void draw(GLenum mode, GLuint obj, GLuint color)
{
    // Every draw sets all of its state again: the square's vertex array is
    // pointed at three colour buffers in turn within one frame.
    glUseProgram(trans_program);
    glUniformMatrix4fv(trans_model_mat_loc, 1, GL_FALSE, model_matrix);
    glBindVertexArray(VAOs[obj]);
    glBindBuffer(GL_ARRAY_BUFFER, ObjBuffers[obj][PosBuffer]);
    glVertexAttribPointer(static_cast<GLuint>(trans_vPos), posCoords, GL_FLOAT, GL_FALSE, 0,
                          nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(trans_vPos));
    glBindBuffer(GL_ARRAY_BUFFER, ColorBuffers[color]);
    glVertexAttribPointer(static_cast<GLuint>(trans_vCol), colCoords, GL_FLOAT, GL_FALSE, 0,
                          nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(trans_vCol));
    glDrawArrays(mode, 0, numVertices[obj]);
}

} // namespace

void build_geometry()
{
    glGenVertexArrays(NumObjects, VAOs);
    glGenBuffers(NumColorBuffers, ColorBuffers);
    build_square(Square);
    build_triangle(Triangle);
    build_sun(Sun);
}

// Corners 0 and 1 are the top edge, 2 and 3 the bottom one: the sky shades
// from blue above to white below, the grass from dark green to green.
void build_square(GLuint obj)
{
    build_indexed(obj, {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}, {{0, 1, 2}, {0, 2, 3}},
                  {
                      {SkyColors, {Blue, Blue, White, White}},
                      {GrassColors, {DarkGreen, DarkGreen, Green, Green}},
                      {MillColors, {Brown, Brown, Brown, Brown}},
                  });
}

// The right angle is at corner 1, which is the blades' hub: white there, blue
// at the outer end.
void build_triangle(GLuint obj)
{
    build_indexed(obj, {{1, 1}, {-1, 1}, {-1, -1}}, {{0, 1, 2}},
                  {
                      {RoofColors, {Red, Red, Red}},
                      {BladeColors, {Blue, White, Blue}},
                  });
}

// A unit disc in fan order: the white centre, then 361 yellow rim vertices a
// degree apart from 0 to 360 inclusive, so that the fan closes on itself.
void build_sun(GLuint obj)
{
    constexpr int RimVertices = 361;
    constexpr double RadiansPerDegree = 0.017453292519943295;

    glBindVertexArray(VAOs[obj]);
    std::vector<Position> positions{Position(0.0f, 0.0f)};
    std::vector<Color> colors{White};
    for (int i = 1; i <= RimVertices; ++i) {
        // The last rim vertex is computed like the others, not copied from the
        // first.
        const double a = static_cast<double>(i - 1) * RadiansPerDegree;
        positions.emplace_back(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
        colors.push_back(Yellow);
    }
    numVertices[obj] = static_cast<GLint>(positions.size());

    glGenBuffers(NumObjBuffers, ObjBuffers[obj]);
    upload(ObjBuffers[obj][PosBuffer], positions, posCoords, numVertices[obj]);
    upload(ColorBuffers[SunColors], colors, colCoords, numVertices[obj]);
}

void draw_color_object(GLuint obj, GLuint color)
{
    draw(GL_TRIANGLES, obj, color);
}

void draw_color_fan_object(GLuint obj, GLuint color)
{
    draw(GL_TRIANGLE_FAN, obj, color);
}
