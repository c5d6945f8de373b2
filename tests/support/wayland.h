// Test support for any Wayland compositor a test starts (weston, sway,
// mutter, KWin): a launch that reaches that one only, and the GLFW of a
// Debian package unpacked for a client.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace support {

// A launch in scratch that reaches only the compositor listening on socket
// in runtime (its XDG_RUNTIME_DIR): no X display, no other compositor.
Launch on_compositor(const std::string& scratch, const std::string& runtime,
                     const std::string& socket, std::vector<std::string> argv);

// The GLFW of a Debian package unpacked into dir; the folder of its library.
std::string unpack_glfw(const std::string& deb, const std::string& dir, const std::string& scratch);

} // namespace support
