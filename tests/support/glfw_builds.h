// The builds of GLFW a user on Wayland may have (Debian 12's Wayland build of
// GLFW 3.3, Debian 13's GLFW 3.4), as the Debian packages the fixture
// wayland.fetch_glfw fetched: for the tests that unpack one into their
// scratch folder and run the program against it.
#pragma once

#include <ostream>

namespace support {

struct GlfwBuild {
    // cppcheck-suppress unusedStructMember ; names the test case
    const char* name;
    const char* deb;
    // The app id the window gets: the desktop entry's name where GLFW can
    // set one (3.4), none where it cannot (3.3).
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    const char* app_id;
};

inline void PrintTo(const GlfwBuild& glfw, std::ostream* out)
{
    *out << glfw.name;
}

inline const GlfwBuild Glfw33{"glfw_3_3_wayland", MARVOLA_GLFW_WAYLAND_DEB, ""};
inline const GlfwBuild Glfw34{"glfw_3_4", MARVOLA_GLFW_34_DEB, "org.marvolasol.MarvolaSol"};

} // namespace support
