#include "wayland.h"

#include <stdexcept>

namespace support {

Launch on_compositor(const std::string& scratch, const std::string& runtime,
                     const std::string& socket, std::vector<std::string> argv)
{
    Launch launch{std::move(argv), scratch};
    launch.unset = {"DISPLAY", "WAYLAND_SOCKET"};
    // These machines have no GPU, and a headless compositor names no render
    // device: Mesa's EGL then tries each hardware driver and Vulkan's before
    // its software renderer, and says so on standard error. Where a user's
    // compositor names one, it says nothing; here the software renderer it
    // ends with is asked for at once.
    launch.env = {"XDG_RUNTIME_DIR=" + runtime, "WAYLAND_DISPLAY=" + socket,
                  "LIBGL_ALWAYS_SOFTWARE=1"};
    return launch;
}

std::string unpack_glfw(const std::string& deb, const std::string& dir, const std::string& scratch)
{
    const ToolRun unpack = run_tool({"dpkg-deb", "-x", deb, dir}, scratch);
    if (unpack.status != 0)
        throw std::runtime_error("dpkg-deb -x failed: " + unpack.err);
    return dir + "/usr/lib/x86_64-linux-gnu";
}

} // namespace support
