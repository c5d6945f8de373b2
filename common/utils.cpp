// Window and context creation, and the shader loader.
#include "utils.h"

#include "platform/target.h"
#include "platform/window_system.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WindowWidth = 640;
constexpr int WindowHeight = 480;

GLFWwindow* open_window(const char* title)
{
    hint_the_window();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(WindowWidth, WindowHeight, title, nullptr, nullptr);
    if (window != nullptr)
        return window;

    // A core profile with no version named. GLFW takes a profile only with a
    // version of 3.2 or later, so this is refused; it stays as the step between
    // the exact request and whatever the system gives.
    glfwDefaultWindowHints();
    hint_the_window();
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    window = glfwCreateWindow(WindowWidth, WindowHeight, title, nullptr, nullptr);
    if (window != nullptr)
        return window;

    glfwDefaultWindowHints();
    hint_the_window();
    return glfwCreateWindow(WindowWidth, WindowHeight, title, nullptr, nullptr);
}

char* read_open_file(FILE* file, const char** why)
{
    // On Windows a long has 32 bits: there ftell fails on a file of 2 GiB
    // or more, which is refused below as one whose length cannot be found.
    const long end = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        *why = "its length cannot be found";
        return nullptr;
    }
    // The length is held as a signed 32-bit count, and the buffer needs one
    // more character for the NUL.
    if (end >= INT32_MAX) {
        *why = "file too large";
        return nullptr;
    }
    const auto length = static_cast<std::size_t>(end);
    char* source = new (std::nothrow) char[length + 1];
    if (source == nullptr) {
        *why = "out of memory";
        return nullptr;
    }
    // A short read (the file shrank since ftell) ends the text where the
    // bytes end.
    const std::size_t got = std::fread(source, 1, length, file);
    // fread gives at most length, and the buffer holds length + 1; the
    // analysis of clang-tidy 21 takes a count read from a file for anything.
    source[got] = '\0'; // NOLINT(clang-analyzer-security.ArrayBound)
    return source;
}

// Reads a whole regular file into a NUL-terminated heap buffer that the caller
// releases with delete[]. On failure returns null and points *why at the cause.
char* ReadShader(const char* path, const char** why)
{
    const int fd = open_for_reading(path, why);
    if (fd < 0)
        return nullptr;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        *why = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    char* source = read_open_file(file, why);
    std::fclose(file);
    return source;
}

// The info log of a shader or a program, NUL-terminated, for delete[]; null
// only when there is no memory for it.
char* info_log(GLuint object, PFNGLGETSHADERIVPROC get_parameter, PFNGLGETSHADERINFOLOGPROC get_log)
{
    GLint length = 0;
    get_parameter(object, GL_INFO_LOG_LENGTH, &length);
    length = std::max(length, 0);
    char* log = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
    if (log == nullptr)
        return nullptr;
    // With a length of 0 the driver writes nothing, not even the NUL.
    get_log(object, length, &length, log);
    log[length < 0 ? 0 : length] = '\0';
    return log;
}

// Ends a failure message with the log, then releases the log.
void finish_with_log(const char* log)
{
    std::cerr << (log != nullptr ? log : "") << '\n';
    delete[] log;
}

void delete_shaders(ShaderEntry* shaders)
{
    for (ShaderEntry* entry = shaders; entry->stage != GL_NONE; ++entry) {
        glDeleteShader(entry->shader_id);
        entry->shader_id = 0;
    }
}

GLuint abandon(GLuint program, ShaderEntry* shaders)
{
    delete_shaders(shaders);
    glDeleteProgram(program);
    return 0;
}

} // namespace

GLFWwindow* CreateWindow(const char* title)
{
    choose_window_system();
    if (glfwInit() == GLFW_FALSE) {
        std::fprintf(stderr, "ERROR: could not start GLFW3\n");
        return nullptr;
    }
    keep_glfw_libraries_loaded();
    GLFWwindow* window = open_window(title);
    if (window == nullptr)
        return nullptr;
    glfwMakeContextCurrent(window);

    glewExperimental = GL_TRUE;
    const GLenum glew_status = glewInit();
    // glewInit's status alone is not the test: a loader built for GLX reports
    // an error on an EGL context yet loads every entry point. What cannot be
    // run with is a missing entry point, which would crash on its first call.
    if (const char* missing = MissingEntryPoint()) {
        std::fprintf(stderr, "ERROR: could not load the OpenGL entry point %s with GLEW (%s)\n",
                     missing, reinterpret_cast<const char*>(glewGetErrorString(glew_status)));
        glfwDestroyWindow(window);
        return nullptr;
    }

    const GLubyte* renderer = glGetString(GL_RENDERER);
    const GLubyte* version = glGetString(GL_VERSION);
    std::printf("Renderer: %s\n", reinterpret_cast<const char*>(renderer));
    std::printf("OpenGL version supported %s\n", reinterpret_cast<const char*>(version));
    return window;
}

namespace {
struct EntryPoint {
    // cppcheck-suppress unusedStructMember ; read through find_if below
    const char* name;
    bool loaded; // the loader filled it in
};

// GLEW's entry points are pointers that glewInit fills in; where the GL
// functions are linked directly (Emscripten's GLEW) they are functions, and
// a direct comparison of one with null draws a warning.
template <typename FunctionPointer> bool is_loaded(FunctionPointer function)
{
    return function != nullptr;
}
} // namespace

// clang-format off
#define ENTRY_POINT(function) EntryPoint{#function, is_loaded(function)}
// clang-format on

const char* MissingEntryPoint()
{
    const EntryPoint entry_points[] = {
        ENTRY_POINT(glCreateProgram),
        ENTRY_POINT(glDeleteProgram),
        ENTRY_POINT(glCreateShader),
        ENTRY_POINT(glShaderSource),
        ENTRY_POINT(glCompileShader),
        ENTRY_POINT(glGetShaderiv),
        ENTRY_POINT(glGetShaderInfoLog),
        ENTRY_POINT(glAttachShader),
        ENTRY_POINT(glLinkProgram),
        ENTRY_POINT(glGetProgramiv),
        ENTRY_POINT(glGetProgramInfoLog),
        ENTRY_POINT(glDeleteShader),
        ENTRY_POINT(glGetAttribLocation),
        ENTRY_POINT(glGetUniformLocation),
        ENTRY_POINT(glGenVertexArrays),
        ENTRY_POINT(glBindVertexArray),
        ENTRY_POINT(glGenBuffers),
        ENTRY_POINT(glBindBuffer),
        ENTRY_POINT(glBufferData),
        ENTRY_POINT(glUseProgram),
        ENTRY_POINT(glUniformMatrix4fv),
        ENTRY_POINT(glVertexAttribPointer),
        ENTRY_POINT(glEnableVertexAttribArray),
    };
    const auto* missing = std::find_if(std::begin(entry_points), std::end(entry_points),
                                       [](const EntryPoint& e) { return !e.loaded; });
    return missing != std::end(entry_points) ? missing->name : nullptr;
}

#undef ENTRY_POINT

GLuint LoadShaders(ShaderEntry* shaders)
{
    if (shaders == nullptr)
        return 0;

    const GLuint program = glCreateProgram();
    for (ShaderEntry* entry = shaders; entry->stage != GL_NONE; ++entry) {
        entry->shader_id = glCreateShader(entry->stage);

        const char* why = "";
        char* source = ReadShader(entry->path, &why);
        if (source == nullptr) {
            std::cerr << "Shader reading failed:(" << entry->path << ") " << why << '\n';
            return abandon(program, shaders);
        }
        glShaderSource(entry->shader_id, 1, &source, nullptr);
        delete[] source; // GL keeps its own copy

        glCompileShader(entry->shader_id);
        GLint compiled = GL_FALSE;
        glGetShaderiv(entry->shader_id, GL_COMPILE_STATUS, &compiled);
        if (compiled == GL_FALSE) {
            std::cerr << "Shader compilation failed:(" << entry->path << ") ";
            finish_with_log(info_log(entry->shader_id, glGetShaderiv, glGetShaderInfoLog));
            return abandon(program, shaders);
        }
        glAttachShader(program, entry->shader_id);
    }

    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Attached shaders are only flagged for deletion, so a linked program
    // keeps its stages.
    delete_shaders(shaders);
    if (linked != GL_FALSE)
        return program;

    std::cerr << "Shader linking failed: ";
    finish_with_log(info_log(program, glGetProgramiv, glGetProgramInfoLog));
    glDeleteProgram(program);
    return 0;
}
