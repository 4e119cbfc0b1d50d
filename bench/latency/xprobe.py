#!/usr/bin/python3
"""The benchmark's own eyes and ears on the host's X display.

A small window of its own whose colour it changes on command ("the glass"), and an
X RECORD context that reports every pointer motion, button and key event the X server
generates, with the server's own time of the event. Times are wall-clock milliseconds
(the pages stamp with performance.timeOrigin + performance.now(), one machine, one clock).

stdin, one command a line:   window X Y SIZE   |   flip COLOUR (hex rgb)   |   quit
stdout, one JSON object a line:
  {"ready": true}                          after start-up
  {"window": true}                         the window is mapped
  {"flip": COLOUR, "at": ms}               the server has drawn the colour
  {"event": "motion", "x":, "y":, "at":, "seen":}   at: server time, seen: arrival here
"""
import json
import sys
import threading
import time

from Xlib import X, display
from Xlib.ext import record
from Xlib.protocol import rq

out_lock = threading.Lock()


def emit(obj):
    with out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def wall_ms():
    return time.time() * 1000.0


def server_to_wall(server_ms):
    """The X server stamps events with CLOCK_MONOTONIC in ms, wrapped at 32 bits."""
    mono_now = time.monotonic() * 1000.0
    wall_now = wall_ms()
    mono_low = mono_now % (1 << 32)
    age = (mono_low - server_ms) % (1 << 32)
    return wall_now - age


def recorder():
    rec = display.Display()
    ctx = rec.record_create_context(
        0,
        [record.AllClients],
        [{
            "core_requests": (0, 0),
            "core_replies": (0, 0),
            "ext_requests": (0, 0, 0, 0),
            "ext_replies": (0, 0, 0, 0),
            "delivered_events": (0, 0),
            "device_events": (X.KeyPress, X.MotionNotify),
            "errors": (0, 0),
            "client_started": False,
            "client_died": False,
        }],
    )
    names = {X.MotionNotify: "motion", X.ButtonPress: "press", X.ButtonRelease: "release",
             X.KeyPress: "keydown", X.KeyRelease: "keyup"}

    def handle(reply):
        if reply.category != record.FromServer or reply.client_swapped or not len(reply.data):
            return
        seen = wall_ms()
        data = reply.data
        while len(data):
            event, data = rq.EventField(None).parse_binary_value(data, rec.display, None, None)
            kind = names.get(event.type)
            if kind is None:
                continue
            item = {"event": kind, "at": server_to_wall(event.time), "seen": seen}
            if event.type == X.MotionNotify:
                item["x"], item["y"] = event.root_x, event.root_y
            else:
                item["detail"] = event.detail
            emit(item)

    rec.record_enable_context(ctx, handle)


def main():
    d = display.Display()
    screen = d.screen()
    colormap = screen.default_colormap
    window = None
    gc = None
    size = 0
    threading.Thread(target=recorder, daemon=True).start()
    emit({"ready": True})
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        if words[0] == "window":
            x, y, size = (int(w) for w in words[1:4])
            window = screen.root.create_window(
                x, y, size, size, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                override_redirect=True, background_pixel=screen.black_pixel)
            gc = window.create_gc(foreground=screen.black_pixel)
            window.map()
            window.raise_window()
            d.sync()
            emit({"window": True})
        elif words[0] == "flip" and window is not None:
            rgb = int(words[1], 16)
            pixel = colormap.alloc_color(((rgb >> 16) & 255) * 257, ((rgb >> 8) & 255) * 257, (rgb & 255) * 257).pixel
            gc.change(foreground=pixel)
            window.fill_rectangle(gc, 0, 0, size, size)
            # The drawing is done once the server answers a round trip after it.
            d.sync()
            emit({"flip": words[1], "at": wall_ms()})


if __name__ == "__main__":
    main()
