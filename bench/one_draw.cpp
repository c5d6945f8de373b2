// Baseline "one-draw": the windmill picture at blade angle 0 drawn the
// cheapest way — vertices transformed once on the CPU into one static
// interleaved buffer, a pass-through shader, one glDrawArrays a frame.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/baseline.h"

namespace {

// Six packed floats, 24 bytes a vertex. The attribute pointers in upload rely on this order,
// position first and colour from the third float, so a change here must be made there too.
struct Vertex {
    float x, y, r, g, b, a;
};

struct Rgb {
    float r, g, b;
};

const Rgb Blue{0, 0, 1}, White{1, 1, 1}, DarkGreen{0, 0.5f, 0}, Green{0, 1, 0},
    Brown{0.54f, 0.27f, 0.07f}, Red{1, 0, 0}, Yellow{1, 1, 0};

// Appends exactly three vertices, so the list stays a multiple of three as GL_TRIANGLES needs.
// Alpha is 1 throughout.
void triangle(std::vector<Vertex>& out, float x0, float y0, Rgb c0, float x1, float y1, Rgb c1,
              float x2, float y2, Rgb c2)
{
    out.push_back({x0, y0, c0.r, c0.g, c0.b, 1});
    out.push_back({x1, y1, c1.r, c1.g, c1.b, 1});
    out.push_back({x2, y2, c2.r, c2.g, c2.b, 1});
}

// A rectangle with one colour along its top and one along its bottom.
void rectangle(std::vector<Vertex>& out, float x0, float y0, float x1, float y1, Rgb top,
               Rgb bottom)
{
    // Both halves share the diagonal from (x1, y1) to (x0, y0), with the same colours at its ends,
    // so the gradient runs across it without a seam.
    triangle(out, x1, y1, top, x0, y1, top, x0, y0, bottom);
    triangle(out, x1, y1, top, x0, y0, bottom, x1, y0, bottom);
}

// The picture in painter's order, from the scene's footprints.
std::vector<Vertex> picture()
{
    std::vector<Vertex> v;
    rectangle(v, -1, -0.5f, 1, 1, Blue, White);
    rectangle(v, -1, -1, 1, -0.5f, DarkGreen, Green);
    rectangle(v, -0.25f, -0.6f, 0.25f, -0.1f, Brown, Brown);
    triangle(v, 0.3f, -0.1f, Red, 0, 0.2f, Red, -0.3f, -0.1f, Red);
    // Each blade has its tip at the hub (0, 0.2) and its base centre 0.3 away, with (wx, wy) half
    // the base's width. For i = 0 the angle is 0, so the base runs from (0.05, -0.1) to (-0.05,
    // -0.1) and the blade hangs straight down; i = 1 puts the base centre near (0.26, 0.35).
    for (int i = 0; i < 3; ++i) {
        const double a = 120.0 * i * M_PI / 180.0;
        const double ox = 0.3 * std::sin(a), oy = 0.2 - 0.3 * std::cos(a);
        const double wx = 0.05 * std::cos(a), wy = 0.05 * std::sin(a);
        triangle(v, float(ox + wx), float(oy + wy), Blue, 0, 0.2f, White, float(ox - wx),
                 float(oy - wy), Blue);
    }
    // A disc of 360 one-degree slices around (-0.5, 0.5). A slice ends at the angle where the next
    // one starts, so no gap opens between them. These add 1080 vertices to the 30 before them.
    for (int d = 0; d < 360; ++d) {
        const double a0 = d * M_PI / 180.0, a1 = (d + 1) * M_PI / 180.0;
        triangle(v, -0.5f, 0.5f, White, float(-0.5 + 0.15 * std::cos(a0)),
                 float(0.5 + 0.15 * std::sin(a0)), Yellow, float(-0.5 + 0.15 * std::cos(a1)),
                 float(0.5 + 0.15 * std::sin(a1)), Yellow);
    }
    return v;
}

const char* const VertexSource =
    BASELINE_GLSL_VERSION "in vec2 position;\n"
                          "in vec4 color;\n"
                          "out vec4 shade;\n"
                          "void main() { shade = color; gl_Position = vec4(position, 0, 1); }\n";
const char* const FragmentSource = BASELINE_GLSL_VERSION "in vec4 shade;\n"
                                                         "out vec4 frag;\n"
                                                         "void main() { frag = shade; }\n";

// The compile status is not read here: a shader that failed to compile makes the link fail, which
// build_program reports.
GLuint compile(GLenum stage, const char* source)
{
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

GLuint build_program()
{
    const GLuint program = glCreateProgram();
    const GLuint vertex = compile(GL_VERTEX_SHADER, VertexSource);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, FragmentSource);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Locations bound by name take effect only at the next link, so both calls come before
    // glLinkProgram. The numbers match those upload uses.
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "color");
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == 0)
        std::fprintf(stderr, "one-draw: the shader did not link\n");
    return program;
}

GLsizei upload(const std::vector<Vertex>& vertices)
{
    GLuint vao = 0;
    GLuint buffer = 0;
    glGenVertexArrays(1, &vao);
    // Bound before the attribute calls below, which record their state in it. It stays bound
    // afterwards, so frame can draw without binding anything.
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                 vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    // GL takes the offset into the bound buffer as a pointer.
    const auto* color_offset = reinterpret_cast<const void*>( // NOLINT(performance-no-int-to-ptr)
        2 * sizeof(float));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), color_offset);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    return static_cast<GLsizei>(vertices.size());
}

// Set once in main before the loop starts; a global because frame receives only the window.
GLsizei vertex_count = 0;

bool frame(GLFWwindow* window)
{
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, vertex_count);
    glfwPollEvents();
    glfwSwapBuffers(window);
    return true; // measured drawing every frame
}

} // namespace

// one_draw [--swap-interval N]: with N, a GLFW example's loop, which sets
// the swap interval (1: wait for the display, 0: do not).
int main(int argc, char** argv)
{
    // Leaves the new context current, which the swap interval and the GL calls below depend on.
    GLFWwindow* window = CreateWindow("one-draw");
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--swap-interval")
        glfwSwapInterval(std::atoi(argv[2]));
    glfwSetKeyCallback(window, close_on_escape);
    vertex_count = upload(picture());
    glUseProgram(build_program());
    // Does not return: it ends the process with status 0.
    run_frames(window, frame);
}
