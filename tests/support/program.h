// What the program is seen to do on every window system, as the tests hold
// it: its start-up lines and the blades' speed.
#pragma once

#include <string>
#include <vector>

namespace support {

// The scene's 10 revolutions a minute, counter-clockwise once space is
// released: every expected speed, angle after a time and time for an angle
// in the tests comes from this.
constexpr double TurnSpeed = 60.0; // degrees per second
// How far a measured speed may be off either way: the shots' times are
// known to a few milliseconds, the fitted angles to a fraction of a degree.
constexpr double SpeedSlack = TurnSpeed / 5;

// How long a compositor's test waits for the program's window or picture:
// a small machine running several desktops' sessions at a time can take
// many seconds to show one.
constexpr double ProgramStartTimeout = 60.0;

// The scheduling step the program under test runs below the suite's other
// work (its X server, a desktop's compositor), and the load that a test
// generates beside it.
constexpr int ProgramNiceness = 10;

// The layout the program finds its shaders in: the shader pair written
// into root, and root/run made, the working directory to start it from
// (returned).
std::string lay_out_shaders(const std::string& root);

// Whether the text is exactly the program's three start-up lines, each
// ended by line_end ("\r\n" from the Windows build).
bool are_the_start_up_lines(const std::string& text, const std::string& line_end = "\n");
// The same for lines already split (the page's), ended by "\n" each.
bool are_the_start_up_lines(const std::vector<std::string>& lines);
// The lines as text again, each ended by "\n".
std::string joined_lines(const std::vector<std::string>& lines);

} // namespace support
