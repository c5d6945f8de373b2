#!/usr/bin/env python3
"""A test's remote-desktop client of a headless mutter, GNOME's compositor.

It opens a remote-desktop session, with a screencast of the virtual monitor
MONITOR tied to it, over mutter's own D-Bus interfaces, as GNOME's remote
desktop does; the session's keyboard and pointer exist from then on, as a
real keyboard and mouse would. It prints "ready NODE", NODE being the
screencast's PipeWire node, from which pictures are taken, then does one
command a line from descriptor 3 and answers each with "ok":

    key CODE 1|0       an evdev key code pressed or released
    move X Y           the pointer to a point of the monitor, in its pixels
    button CODE 1|0    a pointer button (evdev code: 272 is the left one)

It ends at the end of its input, and with it the session.

    mutter_remote.py MONITOR
"""
import os
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

REMOTE = "org.gnome.Mutter.RemoteDesktop"
CAST = "org.gnome.Mutter.ScreenCast"
HIDDEN_CURSOR = dbus.UInt32(0)


def wait_for_mutter(bus):
    """mutter owns its names on the bus once it is up: 20 s at most."""
    for _ in range(200):
        if bus.name_has_owner(REMOTE) and bus.name_has_owner(CAST):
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
    if len(sys.argv) != 2:
        sys.exit("usage: mutter_remote.py MONITOR")
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    wait_for_mutter(bus)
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
