#include "xfwm4.h"

namespace support {

WindowManagerSpec xfwm4_spec()
{
    return {"xfwm4",
            {"xfwm4", "--compositor=off", "--sm-client-disable"},
            {},
            20.0,
            {"xfwm4", "wmctrl", "dbus-daemon"}};
}

} // namespace support
