// Remote input: the viewer's pointer, buttons and wheel over the remote video become
// "input" messages on the control channel, and the host turns each one into native
// commands through the command bridge.
//
// Positions travel on a fixed 1920 x 1080 grid. The viewer maps only the picture inside
// the video element (the letterbox bars send nothing) onto the grid; the host maps the
// grid onto the monitor it shares.
//
// Buttons: a click is sent both ways. "mousedown"/"mouseup" go out when the button
// moves, and the old "mouseclick" goes out after the release, so a host that knows
// only "mouseclick" still clicks. A host that has received "mousedown" from a partner
// knows the partner sends both, and from then on ignores that partner's "mouseclick".

import {
  controlMessages,
  sendControl,
  type ControlChannelLike,
  type HeldButton,
  type MouseButton,
  type ReceivedInput,
} from './control';
import { createMoveOrder, createMoveRoute, type MoveRoute } from './pointerMoves';

export const GRID_WIDTH = 1920;
export const GRID_HEIGHT = 1080;

export interface BoxLike {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PointerLike {
  clientX: number;
  clientY: number;
}

/** The remote video as the mapping reads it: its box and the size of the received picture. */
export interface VideoLike {
  getBoundingClientRect(): BoxLike;
  readonly videoWidth: number;
  readonly videoHeight: number;
}

/** Rounds to the nearest integer with halves rounded up (0.5 -> 1, -0.5 -> 0). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/**
 * The part of the element's box that shows the picture when it is scaled to fit
 * without cropping (letterboxed). Null while no picture has arrived or the box has no area.
 */
export function pictureBox(box: BoxLike, videoWidth: number, videoHeight: number): BoxLike | null {
  if (!(box.width > 0) || !(box.height > 0) || !(videoWidth > 0) || !(videoHeight > 0)) return null;
  const scale = Math.min(box.width / videoWidth, box.height / videoHeight);
  const width = videoWidth * scale;
  const height = videoHeight * scale;
  return {
    left: box.left + (box.width - width) / 2,
    top: box.top + (box.height - height) / 2,
    width,
    height,
  };
}

function toGrid(offset: number, size: number, grid: number): number {
  // The picture's first and last pixel stand for its edges: a picture shown smaller
  // than the host's screen would otherwise leave the screen's outer rows and columns
  // (a panel at the bottom edge, a hot corner) out of reach.
  if (offset < 1) return 0;
  if (offset >= size - 1) return grid;
  // Multiply before dividing so that exact halves (1 px of a 3840 px box) stay exact.
  const value = roundHalfUp((offset * grid) / size);
  return Math.min(grid, Math.max(0, value));
}

/**
 * The grid position of a pointer over the picture. Null when the picture has no area
 * or, unless `clamp` is set, when the pointer is outside it (over a letterbox bar).
 * A drag that leaves the picture is held to its edge (`clamp`).
 */
export function mapToGrid(pointer: PointerLike, picture: BoxLike, clamp = false): { x: number; y: number } | null {
  if (!(picture.width > 0) || !(picture.height > 0)) return null;
  const dx = pointer.clientX - picture.left;
  const dy = pointer.clientY - picture.top;
  if (!Number.isFinite(dx) || !Number.isFinite(dy)) return null;
  if (!clamp && (dx < 0 || dy < 0 || dx > picture.width || dy > picture.height)) return null;
  return { x: toGrid(dx, picture.width, GRID_WIDTH), y: toGrid(dy, picture.height, GRID_HEIGHT) };
}

/** The grid position of a pointer over the video's picture (see mapToGrid). */
export function mapVideoToGrid(pointer: PointerLike, video: VideoLike, clamp = false): { x: number; y: number } | null {
  const picture = pictureBox(video.getBoundingClientRect(), video.videoWidth, video.videoHeight);
  return picture ? mapToGrid(pointer, picture, clamp) : null;
}

/** The "mouseclick" button name of a mouse event's button number. */
export function buttonName(button: number): MouseButton {
  if (button === 0) return 'left';
  if (button === 2) return 'right';
  return 'middle';
}

/** The held-button name of a mouse event's button number; null for buttons without one. */
export function heldButtonName(button: number): HeldButton | null {
  return (['left', 'middle', 'right', 'back', 'forward'] as const)[button] ?? null;
}

/** Pixels of one wheel notch, for each WheelEvent deltaMode (pixels, lines, pages). */
export const WHEEL_UNIT_PER_NOTCH = [100, 3, 1 / 10] as const;
/** Notches sent for one wheel event at most; the rest of a huge delta is dropped. */
export const MAX_NOTCHES_PER_EVENT = 10;

/**
 * Turns wheel deltas into whole notches. High-resolution wheels and touchpads deliver
 * small deltas; they add up here until a whole notch is reached, and the remainder is
 * kept for the next event. Turning the other way starts afresh.
 */
export class WheelAccumulator {
  private x = 0;
  private y = 0;

  add(deltaX: number, deltaY: number, deltaMode: number): { deltaX: number; deltaY: number } {
    const unit = WHEEL_UNIT_PER_NOTCH[deltaMode] ?? WHEEL_UNIT_PER_NOTCH[0];
    this.x = WheelAccumulator.sum(this.x, Number.isFinite(deltaX) ? deltaX / unit : 0);
    this.y = WheelAccumulator.sum(this.y, Number.isFinite(deltaY) ? deltaY / unit : 0);
    const notchesX = Math.trunc(this.x);
    const notchesY = Math.trunc(this.y);
    this.x -= notchesX;
    this.y -= notchesY;
    const bound = (n: number) => Math.max(-MAX_NOTCHES_PER_EVENT, Math.min(MAX_NOTCHES_PER_EVENT, n)) + 0;
    return { deltaX: bound(notchesX), deltaY: bound(notchesY) };
  }

  private static sum(held: number, added: number): number {
    return held !== 0 && added !== 0 && Math.sign(held) !== Math.sign(added) ? added : held + added;
  }
}

export interface ViewerPointerEvent extends PointerLike {
  button: number;
  preventDefault(): void;
}

export interface ViewerWheelEvent {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  preventDefault(): void;
}

export interface ViewerKeyEvent {
  key: string;
  /** The physical key (UI Events `code`); empty for keys without one. */
  code?: string;
  repeat?: boolean;
  preventDefault(): void;
}

/** How long Escape is held to give the keyboard back to the viewer's own window. */
export const ESCAPE_HOLD_MS = 1000;

export interface ViewerInputTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * One frame of a 60 Hz display: pointer moves go out at most this often. A timer and
 * not the page's own frames: a viewer busy drawing the partner's video draws fewer
 * frames, and moves held for them reached the host tens of milliseconds late.
 */
export const MOVE_FRAME_MS = 16;

export interface ViewerInput {
  /** Pointer moved over the remote video. */
  move(partner: string, event: PointerLike, video: VideoLike): void;
  /** A button went down over the remote video. */
  buttonDown(partner: string, event: ViewerPointerEvent, video: VideoLike): void;
  /** A button went up (the video captures the pointer, so this arrives outside it too). */
  buttonUp(partner: string, event: ViewerPointerEvent, video: VideoLike): void;
  /** Click on the remote video: a move to the click position, then the click. */
  click(partner: string, event: ViewerPointerEvent, video: VideoLike): void;
  /** Context menu on the remote video: the local menu is suppressed, then as a click. */
  contextMenu(partner: string, event: ViewerPointerEvent, video: VideoLike): void;
  /** Wheel over the remote video: whole notches only, the page does not scroll. */
  wheel(partner: string, event: ViewerWheelEvent): void;
  /**
   * Key pressed while the remote video has focus: its default is suppressed. `leave`
   * gives up the keyboard (the view blurs the video) when Escape is held.
   */
  keyDown(partner: string, event: ViewerKeyEvent, leave?: () => void): void;
  /** Key released while the remote video has focus. */
  keyUp(partner: string, event: ViewerKeyEvent): void;
  /** Releases every key and button still held towards the partner (focus lost, channel closed). */
  releaseAll(partner: string): void;
}

/**
 * The viewer's side. Pointer moves go through `moves` (at most about one a frame, the
 * newest position wins; see pointerMoves); every other event is sent at once, after
 * a move still kept, so that nothing overtakes it.
 *
 * Keys go out twice, like clicks: "keydown"/"keyup" with the physical key and the
 * character, then the old "keypress" for a host that knows only that; a host that
 * has received "keydown" ignores the partner's "keypress". Escape is held back until
 * it is released: a short press goes to the host, a press held for ESCAPE_HOLD_MS
 * gives the keyboard back to this window and never reaches the host.
 */
export function createViewerInput(
  channelOf: (partner: string) => ControlChannelLike | undefined,
  timers: ViewerInputTimers,
  moves: MoveRoute = createMoveRoute({
    controlOf: channelOf,
    pointerOf: () => undefined,
    requestFrame: (callback) => void timers.setTimeout(callback, MOVE_FRAME_MS),
  }),
): ViewerInput {
  const keys = new Map<string, Map<string, string>>();
  // A pressed Escape not yet sent: its timer, per partner.
  const escapes = new Map<string, unknown>();
  const isOpen = (partner: string) => channelOf(partner)?.readyState === 'open';
  // Buttons pressed on the host, with the last position sent, per partner.
  const held = new Map<string, Set<HeldButton>>();
  const lastPosition = new Map<string, { x: number; y: number }>();
  const wheels = new Map<string, WheelAccumulator>();

  const heldOf = (partner: string) => {
    let set = held.get(partner);
    if (!set) held.set(partner, (set = new Set()));
    return set;
  };

  function position(partner: string, event: PointerLike, video: VideoLike) {
    const dragging = (held.get(partner)?.size ?? 0) > 0;
    const mapped = mapVideoToGrid(event, video, dragging);
    if (mapped) lastPosition.set(partner, mapped);
    return mapped;
  }

  function click(partner: string, event: ViewerPointerEvent, video: VideoLike) {
    const mapped = position(partner, event, video);
    if (!mapped || !isOpen(partner)) return;
    if (moves.moveInOrder(partner, mapped.x, mapped.y)) {
      sendControl(channelOf, partner, controlMessages.mouseClick(buttonName(event.button)));
    }
  }

  function release(partner: string, button: HeldButton, at: { x: number; y: number }) {
    moves.flush(partner);
    heldOf(partner).delete(button);
    sendControl(channelOf, partner, controlMessages.mouseUp(button, at.x, at.y));
  }

  const viewer: ViewerInput = {
    move(partner, event, video) {
      const mapped = position(partner, event, video);
      if (mapped && isOpen(partner)) moves.move(partner, mapped.x, mapped.y);
    },
    buttonDown(partner, event, video) {
      const button = heldButtonName(event.button);
      // The side buttons would navigate the viewer's own page.
      if (event.button !== 0) event.preventDefault();
      if (!button) return;
      const mapped = position(partner, event, video);
      if (!mapped || !isOpen(partner)) return;
      moves.flush(partner);
      if (sendControl(channelOf, partner, controlMessages.mouseDown(button, mapped.x, mapped.y))) {
        heldOf(partner).add(button);
      }
    },
    buttonUp(partner, event, video) {
      const button = heldButtonName(event.button);
      if (event.button !== 0) event.preventDefault();
      if (!button || !held.get(partner)?.has(button)) return;
      const at = mapVideoToGrid(event, video, true) ?? lastPosition.get(partner) ?? { x: 0, y: 0 };
      release(partner, button, at);
    },
    click,
    contextMenu(partner, event, video) {
      event.preventDefault();
      click(partner, event, video);
    },
    wheel(partner, event) {
      event.preventDefault();
      let wheel = wheels.get(partner);
      if (!wheel) wheels.set(partner, (wheel = new WheelAccumulator()));
      const notches = wheel.add(event.deltaX, event.deltaY, event.deltaMode);
      if (notches.deltaX === 0 && notches.deltaY === 0) return;
      moves.flush(partner);
      sendControl(channelOf, partner, controlMessages.wheel(notches.deltaX, notches.deltaY));
    },
    keyDown(partner, event, leave) {
      event.preventDefault();
      const code = event.code ?? '';
      if (code === 'Escape') {
        if (!escapes.has(partner)) {
          const timer = timers.setTimeout(() => {
            escapes.delete(partner);
            releaseAll(partner);
            leave?.();
          }, ESCAPE_HOLD_MS);
          escapes.set(partner, timer);
        }
        return;
      }
      pressKey(partner, code, event.key);
    },
    keyUp(partner, event) {
      event.preventDefault();
      const code = event.code ?? '';
      if (code === 'Escape' && escapes.has(partner)) {
        timers.clearTimeout(escapes.get(partner));
        escapes.delete(partner);
        pressKey(partner, code, event.key);
      }
      releaseKey(partner, code);
    },
    releaseAll,
  };

  function pressKey(partner: string, code: string, key: string) {
    moves.flush(partner);
    if (code && isOpen(partner)) {
      if (sendControl(channelOf, partner, controlMessages.keyDown(code, key))) {
        let held = keys.get(partner);
        if (!held) keys.set(partner, (held = new Map()));
        held.set(code, key);
      }
    }
    sendControl(channelOf, partner, controlMessages.keyPress(key));
  }

  function releaseKey(partner: string, code: string) {
    const held = keys.get(partner);
    const key = held?.get(code);
    if (key === undefined) return;
    moves.flush(partner);
    held!.delete(code);
    sendControl(channelOf, partner, controlMessages.keyUp(code, key));
  }

  function releaseAll(partner: string) {
    const at = lastPosition.get(partner) ?? { x: 0, y: 0 };
    for (const button of [...(held.get(partner) ?? [])]) release(partner, button, at);
    for (const code of [...(keys.get(partner)?.keys() ?? [])]) releaseKey(partner, code);
    if (escapes.has(partner)) {
      timers.clearTimeout(escapes.get(partner));
      escapes.delete(partner);
    }
    wheels.delete(partner);
  }

  return viewer;
}

/** The command bridge as the session features use it. */
export interface InputBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Calls `handler` for each native event of that name; resolves with its removal. */
  listen?(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export interface HostInputDeps {
  /**
   * Whether this side's screen goes to the partner right now: the partner's peer
   * connection carries a track of the shared capture stream. The share-role table is
   * not asked, since the partner's own voice chat makes this side its viewer while the
   * screen still goes out.
   */
  isSharingScreenWith(partner: string): boolean;
  /** The bridge at the moment of the call; missing outside the native shell. */
  bridge(): InputBridge | undefined;
}

/** The monitor that is shared, in screen pixels. */
export interface ScreenGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

function isGeometry(value: unknown): value is ScreenGeometry {
  if (typeof value !== 'object' || value === null) return false;
  const g = value as Record<string, unknown>;
  return (
    Number.isInteger(g.x) && Number.isInteger(g.y) && Number.isInteger(g.width) && Number.isInteger(g.height) &&
    (g.width as number) > 0 && (g.height as number) > 0
  );
}

/**
 * The screen pixel of a grid position on the shared monitor, held to the monitor.
 * Without a geometry the grid is used as screen pixels, as a host without the
 * `screen_geometry` command always did.
 */
export function gridToScreen(x: number, y: number, geometry: ScreenGeometry | null): { x: number; y: number } {
  if (!geometry) return { x, y };
  const sx = roundHalfUp((x * geometry.width) / GRID_WIDTH);
  const sy = roundHalfUp((y * geometry.height) / GRID_HEIGHT);
  return {
    x: geometry.x + Math.min(geometry.width - 1, Math.max(0, sx)),
    y: geometry.y + Math.min(geometry.height - 1, Math.max(0, sy)),
  };
}

export interface HostInput {
  /**
   * Every "input" message of a partner, in arrival order; a numbered move that is not
   * newer than one already applied is dropped.
   */
  dispatch(partner: string, message: ReceivedInput): void;
  /** Starts the partner's move numbering afresh (a new announcement, or its channel closed). */
  forgetMoves(partner: string): void;
  /** The capture started: the shared monitor's geometry is asked for once. */
  sharingStarted(): void;
  /** A partner's control ended: every key and button still held is released, in order. */
  releaseAll(): void;
  /**
   * All input stopped (the capture ended, or the host's stop shortcut): commands still
   * waiting for the monitor's geometry are dropped and everything held is released at once.
   */
  stop(): void;
}

const ignore = () => undefined;
const HELD_BUTTONS = new Set(['left', 'middle', 'right', 'back', 'forward']);
const COMMAND_MODIFIERS = new Set(['ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);

/** One character that types something: a single code point that is no control character. */
export function isPrintable(key: string): boolean {
  const points = Array.from(key);
  if (points.length !== 1) return false;
  const point = points[0]!.codePointAt(0)!;
  return point > 0x1f && (point < 0x7f || point > 0x9f);
}

/**
 * The host's side: each message becomes native commands, issued without waiting so
 * that commands follow the order of arrival. Results are not used and every failure,
 * at once or later, is ignored. While the monitor's geometry is being asked for,
 * commands wait in order behind it.
 */
export function createHostInput(deps: HostInputDeps): HostInput {
  let geometry: ScreenGeometry | null = null;
  let queued: (() => void)[] | null = null;
  // Partners that sent "mousedown": they send "mouseclick" as well, for older hosts.
  const speaksButtons = new Set<string>();
  // Partners that sent "keydown": they send "keypress" as well, for older hosts, right
  // after each "keydown" and with its key; that echo is skipped. A "keypress" of its own
  // is a character without a key (an input method, a virtual keyboard).
  const speaksKeys = new Set<string>();
  const echoes = new Map<string, string>();
  // Keys pressed on the host by position, per partner, and whether a command modifier
  // (Ctrl, Alt, Meta) is among them: characters typed under one are shortcuts.
  const pressedKeys = new Map<string, Set<string>>();
  // Whether the native side knows an added command: unknown until its first answer.
  const known = new Map<string, Promise<boolean> | boolean>();
  // Counts stops: a command still waiting for such an answer when input stops is dropped.
  let generation = 0;
  const moveOrder = createMoveOrder();

  function invoke(command: string, args: Record<string, unknown>): Promise<unknown> | null {
    try {
      const bridge = deps.bridge();
      if (!bridge || typeof bridge.invoke !== 'function') return null;
      const pending = bridge.invoke(command, args);
      if (pending && typeof pending.then === 'function') {
        pending.then(ignore, ignore);
        return pending;
      }
      return null;
    } catch {
      // A bridge that throws at once fails like one that rejects later: ignored.
      return null;
    }
  }

  function run(step: () => void) {
    if (queued) queued.push(step);
    else step();
  }

  function moveTo(x: unknown, y: unknown) {
    // Values the bridge cannot decode pass unchanged: it refuses them.
    const inGrid = Number.isInteger(x) && Number.isInteger(y);
    const at = inGrid ? gridToScreen(x as number, y as number, geometry) : { x, y };
    invoke('mouse_move', at);
  }

  const isUnknownCommand = (error: unknown) => String(error).includes('not found');

  /**
   * Invokes an added command, or runs `fallback` where the native side does not know
   * it (an older native side refuses it as not found). Until the first answer comes,
   * later calls of the same command wait for it.
   */
  function invokeAdded(command: string, args: Record<string, unknown>, fallback: () => void) {
    const state = known.get(command);
    const at = generation;
    const current = () => at === generation;
    if (state === true) invoke(command, args);
    else if (state === false) fallback();
    else if (state) void state.then((ok) => current() && (ok ? invoke(command, args) : fallback()));
    else {
      const pending = invoke(command, args);
      if (!pending) return fallback();
      const answer = pending.then(
        () => true,
        (error: unknown) => !isUnknownCommand(error),
      );
      known.set(command, answer);
      void answer.then((ok) => {
        known.set(command, ok);
        if (!ok && current()) fallback();
      });
    }
  }

  /** Runs `then` with whether `command` is known, at once when that is settled. */
  function whenKnown(command: string, then: (ok: boolean) => void) {
    const state = known.get(command);
    const at = generation;
    if (state === undefined) then(true);
    else if (typeof state === 'boolean') then(state);
    else void state.then((ok) => at === generation && then(ok));
  }

  function buttonDown(button: string) {
    invokeAdded('mouse_down', { button }, ignore);
  }

  function buttonUp(button: string) {
    // A native side without button commands still clicks: the release completes a click.
    whenKnown('mouse_down', (ok) => {
      if (ok) invoke('mouse_up', { button });
      else if (button === 'left' || button === 'middle' || button === 'right') invoke('mouse_click', { button });
    });
  }

  function keyDown(partner: string, code: string, key: string) {
    let pressed = pressedKeys.get(partner);
    if (!pressed) pressedKeys.set(partner, (pressed = new Set()));
    // AltGr composes the character on the viewer's layout; the host gets the character.
    if (key === 'AltGraph') return;
    const shortcut = [...pressed].some((held) => COMMAND_MODIFIERS.has(held));
    if (isPrintable(key) && !shortcut) {
      invokeAdded('type_text', { text: key }, () => invoke('key_press', { keyStr: key }));
      return;
    }
    pressed.add(code);
    invokeAdded('key_down', { code }, () => invoke('key_press', { keyStr: key }));
  }

  function keyUp(partner: string, code: string) {
    const pressed = pressedKeys.get(partner);
    if (!pressed?.delete(code)) return;
    whenKnown('key_down', (ok) => {
      if (ok) invoke('key_up', { code });
    });
  }

  function dispatch(partner: string, message: ReceivedInput) {
    if (!deps.isSharingScreenWith(partner)) return;
    switch (message.action) {
      case 'mousemove':
        if (!moveOrder.admit(partner, message.seq)) return;
        run(() => moveTo(message.x, message.y));
        return;
      case 'mouseclick':
        if (speaksButtons.has(partner)) return;
        run(() => void invoke('mouse_click', { button: message.button }));
        return;
      case 'keypress': {
        if (speaksKeys.has(partner)) {
          const echo = echoes.get(partner);
          echoes.delete(partner);
          const key = message.key;
          if (echo === key || typeof key !== 'string' || !isPrintable(key)) return;
          run(() => invokeAdded('type_text', { text: key }, () => invoke('key_press', { keyStr: key })));
          return;
        }
        run(() => void invoke('key_press', { keyStr: message.key }));
        return;
      }
      case 'keydown':
      case 'keyup': {
        const { code, key } = message;
        if (typeof code !== 'string' || typeof key !== 'string' || !code) return;
        if (message.action === 'keydown') {
          speaksKeys.add(partner);
          echoes.set(partner, key);
          run(() => keyDown(partner, code, key));
        } else {
          run(() => keyUp(partner, code));
        }
        return;
      }
      case 'mousedown':
      case 'mouseup': {
        if (typeof message.button !== 'string' || !HELD_BUTTONS.has(message.button)) return;
        if (!Number.isInteger(message.x) || !Number.isInteger(message.y)) return;
        const button = message.button;
        if (message.action === 'mousedown') speaksButtons.add(partner);
        run(() => {
          moveTo(message.x, message.y);
          if (message.action === 'mousedown') buttonDown(button);
          else buttonUp(button);
        });
        return;
      }
      case 'wheel': {
        const { deltaX, deltaY } = message;
        if (!Number.isInteger(deltaX) || !Number.isInteger(deltaY)) return;
        run(() => void invoke('mouse_wheel', { deltaX, deltaY }));
        return;
      }
      default:
        return;
    }
  }

  return {
    dispatch,
    forgetMoves: (partner) => moveOrder.forget(partner),
    sharingStarted() {
      const pending = invoke('screen_geometry', {});
      if (!pending) {
        geometry = null;
        return;
      }
      const waiting: (() => void)[] = (queued ??= []);
      const done = (answer: unknown) => {
        geometry = isGeometry(answer) ? answer : null;
        if (queued !== waiting) return;
        queued = null;
        for (const step of waiting) step();
      };
      pending.then(done, () => done(null));
    },
    releaseAll() {
      pressedKeys.clear();
      run(() => invokeAdded('release_input', {}, ignore));
    },
    stop() {
      pressedKeys.clear();
      queued = null;
      generation++;
      invokeAdded('release_input', {}, ignore);
    },
  };
}
