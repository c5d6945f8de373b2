// Linux input event codes (linux/input-event-codes.h), as a keyboard and a
// mouse send them: what the Wayland compositors' test inputs and the
// desktops' fake devices take.
#pragma once

namespace support {

constexpr int EvKeyEscape = 1;
constexpr int EvKeyH = 35;
constexpr int EvKeyLeftShift = 42;
constexpr int EvKeyLeftAlt = 56;
constexpr int EvKeySpace = 57;
constexpr int EvKeyF4 = 62;
constexpr int EvKeyUp = 103;
constexpr int EvKeyLeftMeta = 125;
constexpr int EvButtonLeft = 0x110;

} // namespace support
