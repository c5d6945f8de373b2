// The Debian package, checked with Debian's own tools and then used as
// users use it: unpacked into a scratch root (nothing is installed on this
// machine) and its command started from another directory under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "e2e/harness.h"
#include "support/image.h"
#include "support/process.h"

namespace {

// The package that scripts/package.sh built for this version.
std::string deb_path()
{
    const char* dir = std::getenv("MARVOLA_DEB_DIR");
    if (dir == nullptr)
        throw std::runtime_error("MARVOLA_DEB_DIR is not set: run through CTest");
    const std::string prefix = std::string("marvolasol_") + MARVOLA_PACKAGE_VERSION + "_";
    const std::filesystem::directory_iterator files(dir);
    const auto deb = std::find_if(begin(files), end(files), [&](const auto& entry) {
        return entry.path().filename().string().rfind(prefix, 0) == 0 &&
               entry.path().extension() == ".deb";
    });
    if (deb == end(files))
        throw std::runtime_error("no " + prefix + "*.deb in " + dir);
    return deb->path();
}

using support::run_tool;
using support::ToolRun;

// The package's files as dpkg would install them, under root.
void unpack(const std::string& root, const std::string& scratch)
{
    const ToolRun x = run_tool({"dpkg-deb", "-x", deb_path(), root}, scratch);
    if (x.status != 0)
        throw std::runtime_error("dpkg-deb -x failed: " + x.err);
}

struct PackageTest : ::testing::Test {
    support::ScratchDir scratch_dir{"package"};
    const std::string& scratch = scratch_dir.path;
    std::string deb;
    std::string unpacked; // the package's files, as dpkg would install them

    void SetUp() override
    {
        deb = deb_path();
        unpacked = scratch + "/root";
        unpack(unpacked, scratch);
    }
};

const int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

TEST_F(PackageTest, HoldsTheProgramItsCommandAndItsDesktopPartsAndNothingElse)
{
    std::map<std::string, std::string> expected = {
        {"./usr/bin/marvolasol", "-rwxr-xr-x"},
        {"./usr/lib/marvolasol/bin/MarvolaSol", "-rwxr-xr-x"},
        {"./usr/lib/marvolasol/trans.vert", "-rw-r--r--"},
        {"./usr/lib/marvolasol/trans.frag", "-rw-r--r--"},
        {"./usr/share/applications/org.marvolasol.MarvolaSol.desktop", "-rw-r--r--"},
        {"./usr/share/metainfo/org.marvolasol.MarvolaSol.metainfo.xml", "-rw-r--r--"},
        // (A package of an upstream release, not a native one, names its
        // changelog so.)
        {"./usr/share/doc/marvolasol/changelog.Debian.gz", "-rw-r--r--"},
        {"./usr/share/doc/marvolasol/copyright", "-rw-r--r--"},
        {"./usr/share/man/man6/marvolasol.6.gz", "-rw-r--r--"},
        // lintian's override of its one tag, with the reason (debian/).
        {"./usr/share/lintian/overrides/marvolasol", "-rw-r--r--"},
    };
    for (const int size : IconSizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        expected["./usr/share/icons/hicolor/" + dir + "/apps/marvolasol.png"] = "-rw-r--r--";
    }

    const ToolRun listing = run_tool({"dpkg-deb", "--contents", deb}, scratch);
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::map<std::string, std::string> files;
    for (const std::string& line : support::split_lines(listing.out)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (mode[0] != 'd')
            files[path] = mode;
    }
    EXPECT_EQ(files, expected);

    // The shader pair is the checkout's own text, one level above the program.
    for (const char* name : {"trans.vert", "trans.frag"})
        EXPECT_EQ(support::read_file(unpacked + "/usr/lib/marvolasol/" + name),
                  support::read_file(std::string(MARVOLA_SOURCE_DIR) + "/" + name))
            << name;
    // Each icon is as large as its directory says.
    for (const int size : IconSizes) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const support::Image icon = support::decode_png(support::read_file(
            unpacked + "/usr/share/icons/hicolor/" + dir + "/apps/marvolasol.png"));
        EXPECT_EQ(icon.width, size) << dir;
        EXPECT_EQ(icon.height, size) << dir;
    }
}

TEST_F(PackageTest, CarriesTheProjectsVersionAndDependenciesComputedFromTheBinary)
{
    const ToolRun fields = run_tool(
        {"dpkg-deb", "--field", deb, "Package", "Version", "Architecture", "Depends"}, scratch);
    ASSERT_EQ(fields.status, 0) << fields.err;
    std::map<std::string, std::string> control;
    for (const std::string& line : support::split_lines(fields.out))
        control[line.substr(0, line.find(':'))] = line.substr(line.find(": ") + 2);
    EXPECT_EQ(control["Package"], "marvolasol");
    EXPECT_EQ(control["Version"], MARVOLA_PACKAGE_VERSION)
        << "debian/changelog's: the CMake project's version and a Debian revision";
    EXPECT_EQ(std::string(MARVOLA_PACKAGE_VERSION).rfind(std::string(MARVOLA_VERSION) + "-", 0), 0u)
        << "the CMake project's version, " << MARVOLA_VERSION << ", and a Debian revision";
    // dpkg-shlibdeps' work: every library the binary links, each with the
    // least version its symbols need (GLEW's package carries its soname's
    // version: libglew2.2 on Debian 12 and 13, libglew2.3 on testing); GLFW
    // either way, X11 or Wayland build, from the 3.3 whose interface the
    // program uses.
    for (const char* library :
         {R"(libc6 \(>= )", R"(libstdc\+\+6 \(>= )", R"(libglew[0-9.]+ \(>= )"})
        EXPECT_TRUE(std::regex_search(control["Depends"], std::regex(library)))
            << control["Depends"];
    const std::string either_glfw = "libglfw3 (>= 3.3) | libglfw3-wayland (>= 3.3)";
    const size_t glfw = control["Depends"].find(either_glfw);
    EXPECT_NE(glfw, std::string::npos) << control["Depends"];
    EXPECT_EQ(control["Depends"].find("libglfw3"), glfw)
        << "GLFW named once: " << control["Depends"];

    // And none of the rest written by hand.
    const std::string source =
        support::read_file(std::string(MARVOLA_SOURCE_DIR) + "/debian/control");
    std::smatch depends;
    ASSERT_TRUE(std::regex_search(source, depends, std::regex("\nDepends: ((?:[^\n]|\n )*)\n")));
    EXPECT_EQ(std::regex_replace(depends[1].str(), std::regex("\\s+"), " "),
              "${misc:Depends}, ${shlibs:Depends}, " + either_glfw);
}

// The stanzas of a dpkg status file (or of apt-cache show), each with its
// closing blank line.
std::vector<std::string> stanzas_of(const std::string& text)
{
    std::vector<std::string> stanzas;
    std::string stanza;
    for (const std::string& line : support::split_lines(text + "\n")) {
        stanza += line + "\n";
        if (!line.empty())
            continue;
        if (stanza != "\n")
            stanzas.push_back(stanza);
        stanza.clear();
    }
    return stanzas;
}

bool is_package(const std::string& stanza, const std::string& name)
{
    return stanza.rfind("Package: " + name + "\n", 0) == 0;
}

// apt, asked to install the package beside one GLFW build or the other (a
// status file of this machine's packages in which that build is the one
// installed), installs it and removes nothing. The Wayland build is the one
// apt knows here: on Debian 12 a build of its own that conflicts with
// libglfw3, on Debian 13 a name that only depends on libglfw3 (3.4, which
// holds both); testing has none, and there libglfw3 alone is tried.
TEST_F(PackageTest, InstallsBesideEitherBuildOfGlfw)
{
    const std::vector<std::string> machine = stanzas_of(support::read_file("/var/lib/dpkg/status"));
    const ToolRun show =
        run_tool({"apt-cache", "show", "--no-all-versions", "libglfw3-wayland"}, scratch);
    const std::vector<std::string> known = stanzas_of(show.status == 0 ? show.out : "");
    const std::string wayland_build = known.empty() ? "" : known.front();
    const bool conflicts =
        std::regex_search(wayland_build, std::regex(R"(\nConflicts:[^\n]*\blibglfw3\b(?!-))"));

    std::map<std::string, std::string> installed_build = {{"libglfw3", ""}};
    if (wayland_build.empty())
        std::printf("apt knows no libglfw3-wayland here: beside libglfw3 only\n");
    else
        installed_build["libglfw3-wayland"] = "Status: install ok installed\n" + wayland_build;
    for (const auto& [name, added] : installed_build) {
        std::string status;
        for (const std::string& stanza : machine)
            if (!is_package(stanza, "libglfw3-wayland") &&
                !(name == "libglfw3-wayland" && conflicts && is_package(stanza, "libglfw3")))
                status += stanza;
        status += added;
        const std::string status_path = scratch + "/status-" + name;
        std::ofstream(status_path) << status;
        const ToolRun apt = run_tool(
            {"apt-get", "-s", "-o", "Dir::State::status=" + status_path, "install", deb}, scratch);
        EXPECT_EQ(apt.status, 0) << name << ":\n" << apt.out << apt.err;
        EXPECT_TRUE(std::regex_search(apt.out, std::regex("\nInst marvolasol "))) << name << ":\n"
                                                                                  << apt.out;
        EXPECT_FALSE(std::regex_search(apt.out, std::regex("\nRemv "))) << name << ":\n" << apt.out;
        EXPECT_FALSE(std::regex_search(apt.out, std::regex("\nInst libglfw3"))) << name << ":\n"
                                                                                << apt.out;
    }
}

TEST_F(PackageTest, LintianFindsNothingToReport)
{
    const ToolRun lintian = run_tool({"lintian", "--pedantic", "--info", "--display-experimental",
                                      "--fail-on", "error,warning,info,pedantic,experimental", deb},
                                     scratch);
    std::string tags;
    for (const std::string& line : support::split_lines(lintian.out))
        if (std::regex_search(line, std::regex("^[EWIPX]: ")))
            tags += line + "\n";
    EXPECT_EQ(tags, "");
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
}

TEST_F(PackageTest, DesktopEntryIsValidAndStartsThePackagedCommandWithItsIcon)
{
    const std::string entry =
        unpacked + "/usr/share/applications/org.marvolasol.MarvolaSol.desktop";
    const ToolRun validate = run_tool({"desktop-file-validate", entry}, scratch);
    EXPECT_EQ(validate.status, 0);
    EXPECT_EQ(validate.out + validate.err, "") << "no error, warning or hint";

    std::map<std::string, std::string> keys;
    for (const std::string& line : support::split_lines(support::read_file(entry)))
        if (line.find('=') != std::string::npos)
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Exec"], "marvolasol");
    struct stat command = {};
    EXPECT_EQ(stat((unpacked + "/usr/bin/" + keys["Exec"]).c_str(), &command), 0);
    EXPECT_TRUE(command.st_mode & S_IXOTH) << "the command is executable";
    struct stat icon = {};
    EXPECT_EQ(
        stat((unpacked + "/usr/share/icons/hicolor/48x48/apps/" + keys["Icon"] + ".png").c_str(),
             &icon),
        0)
        << "Icon=" << keys["Icon"];
}

// What software centres read: valid to AppStream's strictest check, its id
// that of the desktop entry the package installs (which it names as its
// launchable), and the release of this version, whose date the manual page
// carries too.
TEST_F(PackageTest, AppStreamMetadataIsValidAndNamesTheDesktopEntryAndThisRelease)
{
    const std::string metainfo =
        unpacked + "/usr/share/metainfo/org.marvolasol.MarvolaSol.metainfo.xml";
    const ToolRun validate =
        run_tool({"appstreamcli", "validate", "--strict", "--no-net", metainfo}, scratch);
    EXPECT_EQ(validate.status, 0) << validate.out << validate.err;

    const std::string xml = support::read_file(metainfo);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(xml, id, std::regex("<id>([^<]+)</id>")));
    const std::string entry = id[1].str() + ".desktop";
    struct stat installed = {};
    EXPECT_EQ(stat((unpacked + "/usr/share/applications/" + entry).c_str(), &installed), 0)
        << entry;
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + entry + "</launchable>"),
              std::string::npos);

    std::smatch release;
    ASSERT_TRUE(std::regex_search(
        xml, release,
        std::regex(std::string("<release version=\"") + MARVOLA_VERSION + "\" date=\"([0-9-]+)\"")))
        << "no release of " << MARVOLA_VERSION;
    const ToolRun man =
        run_tool({"man", "-E", "UTF-8", "-l", unpacked + "/usr/share/man/man6/marvolasol.6.gz"},
                 scratch, {"MANWIDTH=80"});
    EXPECT_NE(man.out.find(release[1].str()), std::string::npos)
        << "the manual page's date is the release's, " << release[1] << ":\n"
        << man.out;
}

TEST_F(PackageTest, ManualPageRendersAndTellsControlsFilesOutputAndStatuses)
{
    const ToolRun man = run_tool({"man", "--warnings", "-E", "UTF-8", "-l",
                                  unpacked + "/usr/share/man/man6/marvolasol.6.gz"},
                                 scratch, {"MANWIDTH=80"});
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "") << "groff and man report nothing";
    const std::vector<std::string> texts = {"MARVOLASOL(6)",
                                            "Space",
                                            "Left mouse button",
                                            "Escape",
                                            "CONTROLS",
                                            "FILES",
                                            "/usr/lib/marvolasol/trans.vert",
                                            "/usr/lib/marvolasol/trans.frag",
                                            "Renderer:",
                                            "OpenGL window successfully created",
                                            "ERROR: could not open window with GLFW3",
                                            "EXIT STATUS",
                                            std::string("MarvolaSol ") + MARVOLA_VERSION};
    for (const std::string& text : texts)
        EXPECT_NE(man.out.find(text), std::string::npos) << "no \"" << text << "\" in\n" << man.out;
}

// The package's command, unpacked, as a user starts it.
struct InstalledCommandTest : e2e::ProgramTest {
    std::string command;

    void SetUp() override
    {
        ProgramTest::SetUp();
        unpack(root + "/unpacked", root);
        command = root + "/unpacked/usr/bin/marvolasol";
    }
};

TEST_F(InstalledCommandTest, StartedFromAnotherDirectoryItFindsItsShadersAndExitsZero)
{
    start_program({{command}, "/"});
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(err(), "") << "no shader message";
    const std::vector<std::string> lines = support::split_lines(out());
    ASSERT_EQ(lines.size(), 3u) << out();
    EXPECT_EQ(lines[0].rfind("Renderer: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("OpenGL version supported ", 0), 0u);
    EXPECT_EQ(lines[2], "OpenGL window successfully created");
    // The picture is drawn, so the shaders were found.
    EXPECT_LE(picture::compare_with_reference(first_frame, 0.0).worst, picture::Tolerance);
}

// Started from a launcher with standard output closed, the command leaves it
// so for the program, which copes with it.
TEST_F(InstalledCommandTest, PassesAClosedStandardOutputThrough)
{
    support::Launch closed{{command}, "/"};
    closed.closed_fds = {1};
    start_program(closed);
    support::tap_key(dpy, XK_Escape);
    EXPECT_EQ(wait_for_exit(), 0);
    EXPECT_EQ(err(), "");
}

TEST_F(InstalledCommandTest, PassesTheProgramsFailureThrough)
{
    launch({{command}, "/", {}, {"DISPLAY", "WAYLAND_DISPLAY"}});
    EXPECT_EQ(wait_for_exit(), 1);
    EXPECT_EQ(err(), "ERROR: could not start GLFW3\nERROR: could not open window with GLFW3\n");
    EXPECT_EQ(out(), "");
}

TEST_F(InstalledCommandTest, SaysSoWhenTheProgramIsMissing)
{
    const std::string lone = root + "/lone/usr/bin";
    support::Child copy = support::spawn(
        {{"sh", "-c", R"(mkdir -p "$1" && cp "$0" "$1/")", command, lone}, root}, root);
    ASSERT_EQ(support::wait_exit(copy, 20.0), 0);
    launch({{lone + "/marvolasol"}, "/"});
    EXPECT_EQ(wait_for_exit(), 127);
    EXPECT_NE(err().find("marvolasol: the program's directory"), std::string::npos) << err();
}

} // namespace
