#!/usr/bin/env python3
"""A test's remote-desktop client of a headless mutter, GNOME's compositor.

It sets the virtual monitor MONITOR's scale to SCALE (1 if not given), as
GNOME's display settings do, then opens a remote-desktop session, with a
screencast of MONITOR tied to it, over mutter's own D-Bus interfaces, as GNOME's remote
desktop does; the session's keyboard and pointer exist from then on, as a
real keyboard and mouse would. It prints "ready NODE", NODE being the
screencast's PipeWire node, from which pictures are taken, then does one
command a line from descriptor 3 and answers each with "ok":

    key CODE 1|0       an evdev key code pressed or released
    move X Y           the pointer to a point of the monitor, in its pixels
    button CODE 1|0    a pointer button (evdev code: 272 is the left one)

It ends at the end of its input, and with it the session.

    mutter_remote.py MONITOR [SCALE]
"""
import os
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

REMOTE = "org.gnome.Mutter.RemoteDesktop"
CAST = "org.gnome.Mutter.ScreenCast"
DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig"
HIDDEN_CURSOR = dbus.UInt32(0)


def wait_for_mutter(bus):
    """mutter owns its names on the bus once it is up: 20 s at most."""
    for _ in range(200):
        if all(bus.name_has_owner(name) for name in (REMOTE, CAST, DISPLAY_CONFIG)):
            return
        time.sleep(0.1)
    sys.exit("mutter_remote.py: mutter's remote desktop is not on the session bus")


def open_session(bus, monitor):
    """The remote-desktop session, and the screencast stream tied to it."""
    remote = dbus.Interface(bus.get_object(REMOTE, "/org/gnome/Mutter/RemoteDesktop"), REMOTE)
    session_object = bus.get_object(REMOTE, remote.CreateSession())
    session = dbus.Interface(session_object, REMOTE + ".Session")
    session_id = dbus.Interface(session_object, dbus.PROPERTIES_IFACE).Get(
        REMOTE + ".Session", "SessionId")
    cast = dbus.Interface(bus.get_object(CAST, "/org/gnome/Mutter/ScreenCast"), CAST)
    cast_session = dbus.Interface(
        bus.get_object(CAST, cast.CreateSession({"remote-desktop-session-id": session_id})),
        CAST + ".Session")
    stream = cast_session.RecordMonitor(monitor, {"cursor-mode": HIDDEN_CURSOR})
    return session, stream


def start(bus, session, stream):
    """Starts the session; the screencast's PipeWire node once it is there."""
    loop = GLib.MainLoop()
    nodes = []

    def added(node):
        nodes.append(int(node))
        loop.quit()

    bus.get_object(CAST, stream).connect_to_signal("PipeWireStreamAdded", added,
                                                   dbus_interface=CAST + ".Stream")
    GLib.timeout_add_seconds(20, loop.quit)
    session.Start()
    loop.run()
    if not nodes:
        sys.exit("mutter_remote.py: the screencast gave no PipeWire stream in 20 s")
    return nodes[0]


def set_scale(bus, scale):
    """The first monitor at its current mode and this scale, as GNOME's
    settings apply a change (for the session only)."""
    config = dbus.Interface(bus.get_object(DISPLAY_CONFIG, "/org/gnome/Mutter/DisplayConfig"),
                            DISPLAY_CONFIG)
    serial, monitors, _, _ = config.GetCurrentState()
    (connector, _, _, _), modes, _ = monitors[0]
    mode = next(mode for mode in modes if mode[6].get("is-current", False))
    temporary = dbus.UInt32(1)
    logical = [(0, 0, dbus.Double(scale), dbus.UInt32(0), True,
                [(connector, mode[0], dbus.Dictionary({}, signature="sv"))])]
    config.ApplyMonitorsConfig(serial, temporary, logical, dbus.Dictionary({}, signature="sv"))


def do(session, stream, words):
    if len(words) == 3 and words[0] == "key":
        session.NotifyKeyboardKeycode(dbus.UInt32(int(words[1])), words[2] == "1")
    elif len(words) == 3 and words[0] == "move":
        session.NotifyPointerMotionAbsolute(stream, float(words[1]), float(words[2]))
    elif len(words) == 3 and words[0] == "button":
        session.NotifyPointerButton(dbus.Int32(int(words[1])), words[2] == "1")
    else:
        raise ValueError("unknown command: " + " ".join(words))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: mutter_remote.py MONITOR [SCALE]")
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    wait_for_mutter(bus)
    # First: a change of the monitors ends a screencast of them.
    if len(sys.argv) == 3 and float(sys.argv[2]) != 1:
        set_scale(bus, float(sys.argv[2]))
    session, stream = open_session(bus, sys.argv[1])
    print("ready", start(bus, session, stream), flush=True)
    with os.fdopen(3) as commands:
        for line in commands:
            try:
                do(session, stream, line.split())
                print("ok", flush=True)
            except (ValueError, dbus.DBusException) as error:
                print("failed:", error, flush=True)


if __name__ == "__main__":
    main()
