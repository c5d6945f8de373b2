#include "kwin_x11.h"

namespace support {

WindowManagerRecipe kwin_x11_recipe()
{
    // It manages windows once its session bus' services have answered or
    // given up (kglobalaccel fails to start here), which takes seconds.
    return {"kwin_x11",
            {"kwin_x11"},
            {"QT_QPA_PLATFORM=xcb", "KWIN_COMPOSE=N"},
            30.0,
            {"kwin_x11", "wmctrl", "dbus-daemon"}};
}

} // namespace support
