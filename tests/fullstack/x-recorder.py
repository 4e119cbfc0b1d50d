#!/usr/bin/python3
"""Records what reaches the X display's pointer and keyboard, one JSON line per event.

The recorder maps a small window of its own, gives it the input focus and grabs the
pointer and the keyboard with it, so every pointer and key event of the display is
reported to it alone: nothing injected reaches the applications' windows, where it
could be fed back as input of their own. It prints {"type": "ready"} once both grabs
are held, then one line per event:

  {"type": "motion", "x": ..., "y": ...}
  {"type": "press" | "release", "button": n, "x": ..., "y": ...}
  {"type": "keydown" | "keyup", "keycode": n, "keysym": n, "name": "Control_L", "char": "é"}

and runs until its standard input closes or it is killed.
"""
import json
import os
import select
import sys

from Xlib import X, XK, display

POINTER_EVENTS = X.ButtonPressMask | X.ButtonReleaseMask | X.PointerMotionMask
EURO_SIGN = 0x20ac  # the one keysym outside Latin-1 and Unicode that a test types
XK.load_keysym_group('xkb')
KEYSYM_NAMES = {value: name[3:] for name, value in vars(XK).items() if name.startswith('XK_')}


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + '\n')
    sys.stdout.flush()


def character(keysym):
    if 0x20 <= keysym <= 0x7e or 0xa0 <= keysym <= 0xff:
        return chr(keysym)
    if 0x1000100 <= keysym <= 0x110ffff:
        return chr(keysym - 0x1000000)
    return '\u20ac' if keysym == EURO_SIGN else None


def keysym_of(d, keycode, state):
    # The level a plain client reads: shifted or not; the first one when that is empty.
    index = 1 if state & X.ShiftMask else 0
    return d.keycode_to_keysym(keycode, index) or d.keycode_to_keysym(keycode, 0)


def grab(d, window):
    # A window that was just mapped may not be viewable for a moment.
    for _ in range(100):
        pointer = window.grab_pointer(False, POINTER_EVENTS, X.GrabModeAsync, X.GrabModeAsync,
                                      X.NONE, X.NONE, X.CurrentTime)
        keyboard = window.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)
        if pointer == X.GrabSuccess and keyboard == X.GrabSuccess:
            return True
        d.ungrab_pointer(X.CurrentTime)
        d.ungrab_keyboard(X.CurrentTime)
        d.sync()
        select.select([], [], [], 0.05)
    return False


def main():
    d = display.Display()
    # The display's own key repeat would add presses of its own to a key the host holds
    # a moment longer on a busy machine; the recorder counts only what was injected.
    d.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
    screen = d.screen()
    window = screen.root.create_window(
        0, 0, 8, 8, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
        override_redirect=True,
        event_mask=POINTER_EVENTS | X.KeyPressMask | X.KeyReleaseMask | X.StructureNotifyMask)
    window.map()
    d.sync()
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    if not grab(d, window):
        print('x-recorder: cannot grab the pointer and the keyboard', file=sys.stderr)
        return 1
    d.sync()
    emit({'type': 'ready'})

    # A key is reported up with the symbol it went down with: a keycode lent to a
    # character may have its old mapping back by the time it is released.
    pressed = {}
    x_fd = d.fileno()
    while True:
        if d.pending_events() == 0:
            readable, _, _ = select.select([x_fd, sys.stdin], [], [])
            if sys.stdin in readable and not os.read(sys.stdin.fileno(), 4096):
                return 0
            if x_fd not in readable:
                continue
        event = d.next_event()
        if event.type == X.MappingNotify:
            d.refresh_keyboard_mapping(event)
        elif event.type == X.MotionNotify:
            emit({'type': 'motion', 'x': event.root_x, 'y': event.root_y})
        elif event.type in (X.ButtonPress, X.ButtonRelease):
            emit({'type': 'press' if event.type == X.ButtonPress else 'release',
                  'button': event.detail, 'x': event.root_x, 'y': event.root_y})
        elif event.type in (X.KeyPress, X.KeyRelease):
            if event.type == X.KeyPress:
                keysym = pressed[event.detail] = keysym_of(d, event.detail, event.state)
            else:
                keysym = pressed.pop(event.detail, None) or keysym_of(d, event.detail, event.state)
            emit({'type': 'keydown' if event.type == X.KeyPress else 'keyup',
                  'keycode': event.detail, 'keysym': keysym,
                  'name': KEYSYM_NAMES.get(keysym), 'char': character(keysym)})


if __name__ == '__main__':
    sys.exit(main())
