/*
 * Describes xfwm4 as plain data, from which the shared code starts it.
 */
#include "xfwm4.h"

namespace support {

WindowManagerRecipe xfwm4_recipe()
{
    return {"xfwm4",
            {"xfwm4", "--compositor=off", "--sm-client-disable"},
            {},
            20.0,
            {"xfwm4", "wmctrl", "dbus-daemon"}};
}

} // namespace support
