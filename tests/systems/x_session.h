// What the X11 and the Wine rows share: a private Xvfb, the program's window
// on it, and X input and pictures through XTest and the window's pixels.
#pragma once

#include <X11/keysym.h>
#include <memory>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/window_system.h"
#include "support/xvfb.h"

namespace systems {

struct XSession {
    support::ScopedXServer x;
    Display* dpy = support::open_display(x.server.display);
    support::Child child;
    Window window = 0;
    XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession()
    {
        support::kill_child(child);
        XCloseDisplay(dpy);
    }
};

// The program as built, from a scratch layout, on the session's X server,
// with these NAME=VALUE entries in its environment.
void start_program_on_x(XSession& x, const std::string& scratch,
                        const std::vector<std::string>& env = {});

// The program's session once its window shows its first frame: `owner`
// holds whatever else the session runs (and `x`, or holds it).
support::Started started_on_x(XSession& x, std::shared_ptr<void> owner);

} // namespace systems
