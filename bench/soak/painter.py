#!/usr/bin/python3
"""A window that never stops changing: coloured bars that scroll and a block that
bounces across them, redrawn about fifteen times a second, kept above the other
windows. The soak benchmark shares the screen it sits on.

    DISPLAY=:N painter.py [x y width height]
"""
import sys
import time

from Xlib import X, display


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5]) if len(sys.argv) >= 5 else (1120, 580, 760, 460)
    screen = display.Display().screen()
    conn = screen.root.display
    window = screen.root.create_window(
        x, y, width, height, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
        background_pixel=screen.black_pixel, override_redirect=True)
    window.map()
    gc = window.create_gc(foreground=screen.white_pixel)
    bar = 40
    palette = [(r << 16) | (g << 8) | b for r, g, b in (
        (230, 57, 70), (241, 250, 238), (168, 218, 220), (69, 123, 157), (29, 53, 87),
        (255, 183, 3), (251, 133, 0), (2, 48, 71), (142, 202, 230), (33, 158, 188))]
    frame = 0
    bx, by, dx, dy = 0, 0, 9, 7
    while True:
        offset = (frame * 6) % bar
        for i in range(-1, width // bar + 1):
            gc.change(foreground=palette[(i + frame // 7) % len(palette)])
            window.fill_rectangle(gc, i * bar + offset, 0, bar, height)
        bx, by = bx + dx, by + dy
        if bx < 0 or bx > width - 120:
            dx = -dx
        if by < 0 or by > height - 90:
            dy = -dy
        gc.change(foreground=palette[frame % len(palette)])
        window.fill_rectangle(gc, bx, by, 120, 90)
        if frame % 15 == 0:
            window.configure(stack_mode=X.Above)
        conn.flush()
        frame += 1
        time.sleep(1 / 15)


if __name__ == '__main__':
    try:
        main()
    except KeyboardInterrupt:
        pass
