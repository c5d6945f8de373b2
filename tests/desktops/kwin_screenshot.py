#!/usr/bin/env python3
"""A test's pictures of a KWin (KDE Plasma's compositor) screen, through
KWin's own screenshot interface on the session bus, as Spectacle takes them.

It prints "ready" once KWin is on the bus, then for each line "shot PATH"
on descriptor 3 writes the whole screen, at its own pixels, to PATH as a
binary PPM and answers "taken FROM TO", the monotonic clock's seconds
before the request and at KWin's answer, between which the picture was
taken, then "ok" (or "failed: WHY"). It ends at the end of its input.

    kwin_screenshot.py
"""
import os
import sys
import time

import dbus

KWIN = "org.kde.KWin"
SCREENSHOT = "org.kde.KWin.ScreenShot2"
ARGB32_PREMULTIPLIED = 6  # QImage's format: B, G, R, A in memory


def wait_for_kwin(bus):
    for _ in range(200):
        if bus.name_has_owner(KWIN):
            return
        time.sleep(0.1)
    sys.exit("kwin_screenshot.py: KWin is not on the session bus")


def shoot(screenshot, path):
    """Writes the picture to PATH; the times between which it was taken."""
    read_end, write_end = os.pipe()
    try:
        asked = time.monotonic()
        meta = screenshot.CaptureWorkspace({"native-resolution": True},
                                           dbus.types.UnixFd(write_end))
        answered = time.monotonic()
    finally:
        os.close(write_end)
    chunks = []
    while chunk := os.read(read_end, 1 << 20):
        chunks.append(chunk)
    os.close(read_end)
    data = b"".join(chunks)
    width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
    if meta.get("format") != ARGB32_PREMULTIPLIED or len(data) < stride * height:
        raise ValueError(f"a picture of format {meta.get('format')}, {len(data)} bytes")
    rgb = bytearray(width * height * 3)
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        out = memoryview(rgb)[row * width * 3:(row + 1) * width * 3]
        out[0::3], out[1::3], out[2::3] = line[2::4], line[1::4], line[0::4]
    with open(path + ".part", "wb") as ppm:
        ppm.write(b"P6\n%d %d\n255\n" % (width, height))
        ppm.write(rgb)
    os.rename(path + ".part", path)
    return asked, answered


def main():
    bus = dbus.SessionBus()
    wait_for_kwin(bus)
    screenshot = dbus.Interface(bus.get_object(KWIN, "/org/kde/KWin/ScreenShot2"), SCREENSHOT)
    print("ready", flush=True)
    with os.fdopen(3) as commands:
        for line in commands:
            words = line.split()
            try:
                if len(words) != 2 or words[0] != "shot":
                    raise ValueError("unknown command: " + line.strip())
                asked, answered = shoot(screenshot, words[1])
                print(f"taken {asked:.6f} {answered:.6f}", flush=True)
                print("ok", flush=True)
            except (ValueError, OSError, dbus.DBusException) as error:
                print("failed:", error, flush=True)


if __name__ == "__main__":
    main()
