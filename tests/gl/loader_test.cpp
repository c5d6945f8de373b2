// The shader loader against the real driver: what it returns, what it prints
// on standard error, and that it leaves no shader or program behind on a
// failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utils.h"
#include "gl/gl_window.h"
#include "support/xvfb.h"

namespace {

// Writes shader pairs into a scratch directory, runs LoadShaders on them with standard error
// captured, and checks the outcome against what the driver says about the same sources.
// LoaderTest::load makes the call; expect_failure wraps it for the failing cases and counts live
// GL objects before and after. compile_log and link_log obtain the driver's own text without the
// loader, so the expected messages hold whatever wording the driver uses.
const char* const VertexSource = "#version 410 core\n"
                                 "uniform mat4 model_matrix;\n"
                                 "in vec4 vPosition;\n"
                                 "in vec4 vColor;\n"
                                 "out vec4 color;\n"
                                 "void main() { color = vColor; gl_Position = model_matrix * "
                                 "vPosition; }\n";
const char* const FragmentSource = "#version 410 core\n"
                                   "in vec4 color;\n"
                                   "out vec4 fColor;\n"
                                   "void main() { fColor = color; }\n";
// Compiles, but has no main: fails at link time.
const char* const UnmatchedFragmentSource = "#version 410 core\n"
                                            "out vec4 fColor;\n"
                                            "void paint() { fColor = vec4(1.0); }\n";
const char* const BrokenSource = "#version 410 core\nvoid main() { this is not glsl; }\n";

// GL offers no list of its objects, so this probes the names 1 to 2047 one by one. A higher name
// would go uncounted; the result is meant for comparison with an earlier count.
int live(GLboolean (*is_object)(GLuint))
{
    int count = 0;
    for (GLuint name = 1; name < 2048; ++name)
        count += is_object(name) == GL_TRUE ? 1 : 0;
    return count;
}
// A plain function that live can take by pointer, whatever form the GL header gives glIsShader;
// is_program does the same for programs.
GLboolean is_shader(GLuint name)
{
    return glIsShader(name);
}
GLboolean is_program(GLuint name)
{
    return glIsProgram(name);
}

// Returns the shader whether or not it compiled; the caller checks the status and deletes it.
GLuint compiled_shader(GLenum stage, const std::string& source)
{
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    // With no lengths given, GL reads up to the terminating NUL. It copies the text, so source
    // need not outlive the call.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// What the driver says about compiling this source on its own.
std::string compile_log(GLenum stage, const std::string& source, bool* compiled)
{
    const GLuint shader = compiled_shader(stage, source);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    *compiled = status != 0;
    // Starts empty in case the driver has nothing to say; a log beyond 4095 characters is cut.
    char log[4096] = "";
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    return log;
}

// Success yields "(linked)" rather than an empty string, so a test can tell it from a failure
// whose log is empty.
std::string link_log(const std::string& vertex, const std::string& fragment)
{
    const GLuint program = glCreateProgram();
    for (const auto& [stage, source] : {std::pair<GLenum, std::string>{GL_VERTEX_SHADER, vertex},
                                        {GL_FRAGMENT_SHADER, fragment}}) {
        const GLuint shader = compiled_shader(stage, source);
        glAttachShader(program, shader);
        // An attached shader is merely marked for deletion here; it goes when the program is
        // deleted below.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    const bool ok = status != 0;
    char log[4096] = "";
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    glDeleteProgram(program);
    return ok ? "(linked)" : log;
}

struct LoaderTest : ::testing::Test {
    support::ScratchDir scratch{"loader"};
    // Refers into scratch, so it has to be declared after it: members are initialised in
    // declaration order.
    const std::string& dir = scratch.path;
    std::string vert;
    std::string frag;

    void SetUp() override
    {
        vert = dir + "/trans.vert";
        frag = dir + "/trans.frag";
    }

    static void write(const std::string& path, const std::string& bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the loader opens it. Binary mode keeps them as given.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Runs the loader on the pair; returns the program and keeps what it
    // printed and the entries' shader_id fields.
    GLuint load(std::string* err, GLuint ids[2]) const
    {
        // The entries borrow the strings of vert and frag, which must not change during the call.
        // The GL_NONE entry marks the end of the list.
        ShaderEntry shaders[] = {
            {GL_VERTEX_SHADER, vert.c_str(), 0},
            {GL_FRAGMENT_SHADER, frag.c_str(), 0},
            {GL_NONE, nullptr, 0},
        };
        ::testing::internal::CaptureStderr();
        const GLuint program = LoadShaders(shaders);
        *err = ::testing::internal::GetCapturedStderr();
        ids[0] = shaders[0].shader_id;
        ids[1] = shaders[1].shader_id;
        return program;
    }

    // A failed load: returns what it printed, after checking the result, the
    // fields, and that no shader or program outlived the call.
    [[nodiscard]] std::string expect_failure() const
    {
        const int shaders_before = live(is_shader);
        const int programs_before = live(is_program);
        std::string err;
        // Seeded with something other than the expected 0, so the checks below pass only if load
        // has copied the fields out.
        GLuint ids[2] = {99, 99};
        EXPECT_EQ(load(&err, ids), 0u);
        EXPECT_EQ(ids[0], 0u);
        EXPECT_EQ(ids[1], 0u);
        EXPECT_EQ(live(is_shader), shaders_before) << "a shader was left alive";
        EXPECT_EQ(live(is_program), programs_before) << "a program was left alive";
        return err;
    }
};

TEST_F(LoaderTest, BuildsALinkedProgramWithTheSceneInputs)
{
    write(vert, VertexSource);
    write(frag, FragmentSource);
    std::string err;
    GLuint ids[2] = {99, 99};
    const GLuint program = load(&err, ids);
    ASSERT_NE(program, 0u);
    EXPECT_EQ(err, "");
    // The fields read 0 after a success too; the shaders themselves are still attached to the
    // program, as checked below.
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 0u);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_NE(linked, 0);
    GLint attached = 0;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2) << "the linked program keeps both stages";
    // A location of -1 would mean no such active input. VertexSource uses all three names, so the
    // linker has no reason to drop one.
    EXPECT_GE(glGetAttribLocation(program, "vPosition"), 0);
    EXPECT_GE(glGetAttribLocation(program, "vColor"), 0);
    EXPECT_GE(glGetUniformLocation(program, "model_matrix"), 0);
    glDeleteProgram(program);
}

TEST_F(LoaderTest, TheShippedPairBuilds)
{
    // Points load at the source tree instead of the scratch directory.
    vert = support::source_dir() + "/trans.vert";
    frag = support::source_dir() + "/trans.frag";
    std::string err;
    GLuint ids[2];
    const GLuint program = load(&err, ids);
    ASSERT_NE(program, 0u) << err;
    EXPECT_EQ(err, "");
    EXPECT_GE(glGetAttribLocation(program, "vPosition"), 0);
    EXPECT_GE(glGetAttribLocation(program, "vColor"), 0);
    EXPECT_GE(glGetUniformLocation(program, "model_matrix"), 0);
    glDeleteProgram(program);
}

TEST_F(LoaderTest, NullListIsRefusedQuietly)
{
    const int programs_before = live(is_program);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LoadShaders(nullptr), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(live(is_program), programs_before);
}

TEST_F(LoaderTest, EmptyListLinksAProgramWithNoStagesOrReportsTheLink)
{
    ShaderEntry only_end[] = {{GL_NONE, nullptr, 0}};
    ::testing::internal::CaptureStderr();
    const GLuint program = LoadShaders(only_end);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Whether a program without shaders links is left to the driver, so either outcome passes if
    // the loader reports it consistently.
    if (program != 0) {
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_NE(linked, 0);
        EXPECT_EQ(err, "");
        glDeleteProgram(program);
    } else {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(err.rfind("Shader linking failed: ", 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
    }
}

TEST_F(LoaderTest, UnreadableFilesAreReportedByPath)
{
    const struct {
        const char* what;
        bool first;         // the vertex file is the bad one
        const char* reason; // what the line ends with
    } cases[] = {
        {"missing vertex file", true, "No such file or directory"},
        {"missing fragment file", false, "No such file or directory"},
        {"directory", true, "not a regular file"},
        {"fifo without a writer", false, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the row before left: the first row writes the fragment file, which the
        // second needs missing. unlink removes files and FIFOs, rmdir an empty directory; a call
        // that does not apply fails without effect.
        unlink(vert.c_str());
        unlink(frag.c_str());
        rmdir(vert.c_str());
        write(c.first ? frag : vert, c.first ? FragmentSource : VertexSource);
        const std::string& bad = c.first ? vert : frag;
        if (std::string(c.what) == "directory")
            mkdir(bad.c_str(), 0755);
        // A plain open for reading would block on such a FIFO until a writer came, so the refusal
        // has to arrive without waiting for one.
        if (std::string(c.what) == "fifo without a writer")
            mkfifo(bad.c_str(), 0644);
        EXPECT_EQ(expect_failure(), "Shader reading failed:(" + bad + ") " + c.reason + "\n");
        rmdir(bad.c_str());
    }
}

TEST_F(LoaderTest, FileBeyondTheSignedThirtyTwoBitLengthIsRefused)
{
    write(frag, FragmentSource);
    const int fd = open(vert.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 3 GiB is 3221225472 bytes, above the signed limit of 2147483647. The LL matters as well: 3
    // << 30 does not fit a 32-bit int.
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0); // 3 GiB, sparse: no disk, no memory
    close(fd);
    EXPECT_EQ(expect_failure(), "Shader reading failed:(" + vert + ") file too large\n");
}

TEST_F(LoaderTest, CompileFailureNamesTheFileAndCarriesTheDriversLog)
{
    for (const bool vertex_broken : {true, false}) {
        SCOPED_TRACE(vertex_broken ? "vertex" : "fragment");
        write(vert, vertex_broken ? BrokenSource : VertexSource);
        write(frag, vertex_broken ? FragmentSource : BrokenSource);
        bool compiled = true;
        // Compiles the same text for the same stage directly, to learn the log the loader should
        // pass on.
        const std::string log = compile_log(vertex_broken ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER,
                                            BrokenSource, &compiled);
        ASSERT_FALSE(compiled);
        const std::string& path = vertex_broken ? vert : frag;
        // No space after the colon, one after the parenthesis.
        EXPECT_EQ(expect_failure(), "Shader compilation failed:(" + path + ") " + log + "\n");
    }
}

TEST_F(LoaderTest, LinkFailureCarriesTheDriversLog)
{
    write(vert, VertexSource);
    write(frag, UnmatchedFragmentSource);
    const std::string log = link_log(VertexSource, UnmatchedFragmentSource);
    // If the driver did link this pair there would be no failure to compare, so the test stops
    // here.
    ASSERT_NE(log, "(linked)");
    EXPECT_EQ(expect_failure(), "Shader linking failed: " + log + "\n");
}

TEST_F(LoaderTest, EmptyFileIsHandedOverAsAnEmptySource)
{
    write(vert, "");
    write(frag, FragmentSource);
    bool compiled = true;
    const std::string log = compile_log(GL_VERTEX_SHADER, "", &compiled);
    const std::string err = expect_failure();
    // Drivers may differ on whether an empty source compiles. If it does, the vertex stage still
    // lacks a main, and the failure is expected at the link instead.
    if (!compiled)
        EXPECT_EQ(err, "Shader compilation failed:(" + vert + ") " + log + "\n");
    else
        EXPECT_EQ(err.rfind("Shader linking failed: ", 0), 0u) << err;
}

TEST_F(LoaderTest, SourceEndsAtAnEmbeddedNul)
{
    // What follows the NUL would not compile; GL never sees it.
    write(vert, std::string(VertexSource) + std::string(1, '\0') + "garbage that is not glsl");
    write(frag, FragmentSource);
    std::string err;
    GLuint ids[2];
    const GLuint program = load(&err, ids);
    EXPECT_NE(program, 0u);
    EXPECT_EQ(err, "");
    // Harmless if the load failed: GL ignores a program name of 0.
    glDeleteProgram(program);
}

TEST_F(LoaderTest, EveryEntryPointTheProgramCallsIsLoaded)
{
    EXPECT_EQ(MissingEntryPoint(), nullptr);
    // And one that goes missing is named.
    const PFNGLGENVERTEXARRAYSPROC saved = glGenVertexArrays;
    glGenVertexArrays = nullptr;
    const char* missing = MissingEntryPoint();
    // Restored before any assertion, since a failing ASSERT returns at once and would leave the
    // pointer null for later tests.
    glGenVertexArrays = saved;
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "glGenVertexArrays");
}

} // namespace
