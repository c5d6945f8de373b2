// The desktops the tests run the program on, a row each: a desktop (its own
// support file) and what the program runs against there, GLFW for Wayland
// as Debian 12 (3.3) and 13 (3.4, with the libdecor its package brings
// where the desktop draws no decorations) give it, or the program as built
// with the machine's X11 GLFW (which Debian 12's libglfw3 is): through a
// Wayland desktop's Xwayland, or on an X11 desktop's X server. The window systems' table
// (tests/systems) and the desktops' shared cases (tests/desktops) run over these rows; adding a
// desktop is its support file and its rows here.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "desktop.h"
#include "kwin.h"
#include "kwin_x11.h"
#include "mutter.h"
#include "sway.h"
#include "xfwm4.h"
#include "xvfb.h"

namespace support {

struct DesktopRow {
    // cppcheck-suppress unusedStructMember ; names the test case
    const char* name;
    DesktopKind kind;
    DesktopClient client;
    // The name the window gets, its app id (or X11's class): the desktop
    // entry's where GLFW sets one, none ("") where it cannot (3.3 on
    // Wayland).
    std::string app_id;
    // Why the program's picture at a scale of 2 or 1.5 cannot be held to
    // the reference on this row: an X11 client has no scale of its own
    // (through Xwayland each desktop shows it scaled its own way, and an X
    // server has none), or the desktop's own limit. Empty where it can.
    [[nodiscard]] std::string no_scaled_picture() const
    {
        if (client.x11())
            return "an X11 client has no scale of its own: through Xwayland each desktop shows "
                   "it scaled its own way, and an X server has none";
        return kind.limits.no_scaled_picture ? kind.limits.no_scaled_picture(client) : "";
    }
    [[nodiscard]] DesktopScreen screen(double scale = 1.0) const
    {
        DesktopScreen made;
        made.width = static_cast<int>(1024 * scale);
        made.height = static_cast<int>(768 * scale);
        made.scale = scale;
        made.xwayland = client.x11();
        return made;
    }
};

inline void PrintTo(const DesktopRow& row, std::ostream* out)
{
    *out << row.name;
}

inline std::vector<DesktopRow> desktop_rows()
{
    constexpr const char* AppId = "org.marvolasol.MarvolaSol";
    // The X11 GLFW gives the window the desktop entry's StartupWMClass.
    const std::string window_class = desktop_entry_window_class();
    const DesktopKind sway = sway_desktop(MARVOLA_WLR_INPUT);
    const DesktopKind mutter = mutter_desktop(MARVOLA_MUTTER_REMOTE);
    const DesktopKind kwin = kwin_desktop(MARVOLA_KWIN_REMOTE, MARVOLA_KWIN_SCREENSHOT);
    const DesktopKind xfwm4 = window_manager_desktop(xfwm4_recipe());
    const DesktopKind kwin_x11 = window_manager_desktop(kwin_x11_recipe());
    const DesktopClient glfw_3_3{MARVOLA_GLFW_WAYLAND_DEB, "3.3", false};
    const DesktopClient glfw_3_4{MARVOLA_GLFW_34_DEB, "3.4", false};
    const DesktopClient glfw_3_4_with_libdecor{MARVOLA_GLFW_34_DEB, "3.4", true};
    const DesktopClient x11{};
    return {{"sway_glfw_3_3", sway, glfw_3_3, ""},
            {"sway_glfw_3_4", sway, glfw_3_4, AppId},
            {"sway_xwayland", sway, x11, window_class},
            {"mutter_glfw_3_3", mutter, glfw_3_3, ""},
            {"mutter_glfw_3_4", mutter, glfw_3_4_with_libdecor, AppId},
            {"mutter_xwayland", mutter, x11, window_class},
            {"kwin_glfw_3_3", kwin, glfw_3_3, ""},
            {"kwin_glfw_3_4", kwin, glfw_3_4, AppId},
            {"kwin_xwayland", kwin, x11, window_class},
            {"xfwm4", xfwm4, x11, window_class},
            {"kwin_x11", kwin_x11, x11, window_class}};
}

// The rows of one desktop.
inline std::vector<DesktopRow> desktop_rows(const std::string& desktop)
{
    std::vector<DesktopRow> rows;
    for (const DesktopRow& row : desktop_rows())
        if (row.kind.name == desktop)
            rows.push_back(row);
    return rows;
}

// The rows a case can run on: those that `can` says so of.
template <typename Predicate> std::vector<DesktopRow> desktop_rows_where(Predicate can)
{
    std::vector<DesktopRow> rows;
    for (const DesktopRow& row : desktop_rows())
        if (can(row))
            rows.push_back(row);
    return rows;
}

} // namespace support
