// Remote input: the viewer's pointer and keys over the remote video become "input"
// messages on the control channel, and the host turns each one into a native command
// through the command bridge.
//
// Positions travel on a fixed 1920 x 1080 grid. The viewer maps the video element's
// whole box (letterbox bars included) onto the grid; the host hands the two integers
// unchanged to `mouse_move` as its own screen pixels.

import {
  controlMessages,
  sendControl,
  type ControlChannelLike,
  type MouseButton,
  type ReceivedInput,
} from './control';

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

/** Rounds to the nearest integer with halves rounded up (0.5 -> 1, -0.5 -> 0). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function toGrid(offset: number, size: number, grid: number): number {
  // Multiply before dividing so that exact halves (1 px of a 3840 px box) stay exact.
  const value = roundHalfUp((offset * grid) / size);
  return Math.min(grid, Math.max(0, value));
}

/**
 * The grid position of a pointer over a box, or null when the box has no area (an
 * element that is not laid out) and no position can be meant.
 */
export function mapToGrid(pointer: PointerLike, box: BoxLike): { x: number; y: number } | null {
  if (!(box.width > 0) || !(box.height > 0)) return null;
  const x = toGrid(pointer.clientX - box.left, box.width, GRID_WIDTH);
  const y = toGrid(pointer.clientY - box.top, box.height, GRID_HEIGHT);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x, y };
}

/** The button name of a mouse event's button number. */
export function buttonName(button: number): MouseButton {
  if (button === 0) return 'left';
  if (button === 2) return 'right';
  return 'middle';
}

export interface ViewerPointerEvent extends PointerLike {
  button: number;
  preventDefault(): void;
}

export interface ViewerKeyEvent {
  key: string;
  preventDefault(): void;
}

export interface ViewerInput {
  /** Pointer moved over the remote video. */
  move(partner: string, event: PointerLike, box: BoxLike): void;
  /** Click on the remote video: a move to the click position, then the click. */
  click(partner: string, event: ViewerPointerEvent, box: BoxLike): void;
  /** Context menu on the remote video: the local menu is suppressed, then as a click. */
  contextMenu(partner: string, event: ViewerPointerEvent, box: BoxLike): void;
  /** Key pressed while the remote video has focus: its default is suppressed. */
  keyDown(partner: string, event: ViewerKeyEvent): void;
}

/** The viewer's side. Every event is sent at once: no throttling or coalescing. */
export function createViewerInput(channelOf: (partner: string) => ControlChannelLike | undefined): ViewerInput {
  const isOpen = (partner: string) => channelOf(partner)?.readyState === 'open';

  function sendPosition(partner: string, event: PointerLike, box: BoxLike): boolean {
    const position = mapToGrid(event, box);
    if (!position || !isOpen(partner)) return false;
    return sendControl(channelOf, partner, controlMessages.mouseMove(position.x, position.y));
  }

  function click(partner: string, event: ViewerPointerEvent, box: BoxLike) {
    if (sendPosition(partner, event, box)) {
      sendControl(channelOf, partner, controlMessages.mouseClick(buttonName(event.button)));
    }
  }

  return {
    move: (partner, event, box) => void sendPosition(partner, event, box),
    click,
    contextMenu(partner, event, box) {
      event.preventDefault();
      click(partner, event, box);
    },
    keyDown(partner, event) {
      event.preventDefault();
      sendControl(channelOf, partner, controlMessages.keyPress(event.key));
    },
  };
}

/** The command bridge as the host's dispatch uses it. */
export interface InputBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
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

const ignore = () => undefined;

/**
 * The host's side: each message becomes one native command, issued without waiting
 * so that commands follow the order of arrival. Results are not used and every
 * failure, at once or later, is ignored.
 */
export function createHostInput(deps: HostInputDeps): (partner: string, message: ReceivedInput) => void {
  return (partner, message) => {
    if (!deps.isSharingScreenWith(partner)) return;
    let command: string;
    let args: Record<string, unknown>;
    switch (message.action) {
      case 'mousemove':
        command = 'mouse_move';
        args = { x: message.x, y: message.y };
        break;
      case 'mouseclick':
        command = 'mouse_click';
        args = { button: message.button };
        break;
      case 'keypress':
        command = 'key_press';
        args = { keyStr: message.key };
        break;
      default:
        return;
    }
    try {
      const bridge = deps.bridge();
      if (!bridge || typeof bridge.invoke !== 'function') return;
      const pending = bridge.invoke(command, args);
      if (pending && typeof pending.then === 'function') pending.then(ignore, ignore);
    } catch {
      // A bridge that throws at once fails like one that rejects later: ignored.
    }
  };
}
