// The control channel protocol: the small JSON messages that two partners exchange on
// their "control" data channel (chat, the viewer's input, and the two sharing notices).
//
// One message is one text frame of compact JSON with its keys in a fixed order and
// no envelope. The builders below fix that order: JSON.stringify writes the keys of
// an object literal in the order they were written, so each builder is the wire form.
// The sender of a frame is never read from the frame: it is the partner the channel
// was bound to when it was created or received.

export type MouseButton = 'left' | 'right' | 'middle';
/** The buttons that can be held: the three of "mouseclick" and the back/forward side buttons. */
export type HeldButton = MouseButton | 'back' | 'forward';

export type ChatControl = { type: 'chat'; text: string };
/**
 * `seq` is added beside the specified keys: towards a partner that announced
 * "unordered-moves", moves are numbered so that its side can drop one that a newer
 * move overtook.
 */
export type MouseMoveControl = { type: 'input'; action: 'mousemove'; x: number; y: number; seq?: number };
export type MouseClickControl = { type: 'input'; action: 'mouseclick'; button: MouseButton };
export type KeyPressControl = { type: 'input'; action: 'keypress'; key: string };
// Added beside the three above; a partner that does not know them ignores them.
export type MouseButtonControl = {
  type: 'input';
  action: 'mousedown' | 'mouseup';
  button: HeldButton;
  x: number;
  y: number;
};
export type WheelControl = { type: 'input'; action: 'wheel'; deltaX: number; deltaY: number };
export type KeyControl = { type: 'input'; action: 'keydown' | 'keyup'; code: string; key: string };
export type InputControl =
  | MouseMoveControl
  | MouseClickControl
  | KeyPressControl
  | MouseButtonControl
  | WheelControl
  | KeyControl;
// "deny-control", "view-only" and "unordered-moves" are added beside the two others: a
// partner that does not know them ignores them. "view-only" says that the sender's
// screen can be watched but not controlled (a front end running in a plain browser,
// without input injection). "unordered-moves" says that the sender takes numbered
// pointer moves on the unordered "pointer" channel and sends its own there.
// "clipboard-on" and "clipboard-off" say where the sender's clipboard switch stands.
export type SystemAction =
  | 'request-control'
  | 'stop-sharing'
  | 'deny-control'
  | 'view-only'
  | 'unordered-moves'
  | 'clipboard-on'
  | 'clipboard-off';
export type SystemControl = { type: 'system'; action: SystemAction };
// Added beside the three types: the text of the sender's clipboard.
export type ClipboardControl = { type: 'clipboard'; text: string };
export type ControlMessage = ChatControl | InputControl | SystemControl | ClipboardControl;

export const controlMessages = {
  chat: (text: string): ChatControl => ({ type: 'chat', text }),
  mouseMove: (x: number, y: number, seq?: number): MouseMoveControl =>
    seq === undefined ? { type: 'input', action: 'mousemove', x, y } : { type: 'input', action: 'mousemove', x, y, seq },
  mouseClick: (button: MouseButton): MouseClickControl => ({ type: 'input', action: 'mouseclick', button }),
  keyPress: (key: string): KeyPressControl => ({ type: 'input', action: 'keypress', key }),
  mouseDown: (button: HeldButton, x: number, y: number): MouseButtonControl => ({
    type: 'input',
    action: 'mousedown',
    button,
    x,
    y,
  }),
  mouseUp: (button: HeldButton, x: number, y: number): MouseButtonControl => ({
    type: 'input',
    action: 'mouseup',
    button,
    x,
    y,
  }),
  wheel: (deltaX: number, deltaY: number): WheelControl => ({ type: 'input', action: 'wheel', deltaX, deltaY }),
  keyDown: (code: string, key: string): KeyControl => ({ type: 'input', action: 'keydown', code, key }),
  keyUp: (code: string, key: string): KeyControl => ({ type: 'input', action: 'keyup', code, key }),
  requestControl: (): SystemControl => ({ type: 'system', action: 'request-control' }),
  stopSharing: (): SystemControl => ({ type: 'system', action: 'stop-sharing' }),
  denyControl: (): SystemControl => ({ type: 'system', action: 'deny-control' }),
  viewOnly: (): SystemControl => ({ type: 'system', action: 'view-only' }),
  unorderedMoves: (): SystemControl => ({ type: 'system', action: 'unordered-moves' }),
  clipboardOn: (): SystemControl => ({ type: 'system', action: 'clipboard-on' }),
  clipboardOff: (): SystemControl => ({ type: 'system', action: 'clipboard-off' }),
  clipboard: (text: string): ClipboardControl => ({ type: 'clipboard', text }),
} as const;

/** The text frame of one message: compact JSON, keys in the builder's order. */
export function encodeControl(message: ControlMessage): string {
  return JSON.stringify(message);
}

/** The part of a data channel that sending needs. */
export interface ControlChannelLike {
  readonly readyState: RTCDataChannelState;
  send(data: string): void;
}

/**
 * Sends one message to a partner when its control channel is open; otherwise the
 * message is dropped: no queue, no retry, no report. Returns whether it went out.
 */
export function sendControl(
  channelOf: (partner: string) => ControlChannelLike | undefined,
  partner: string,
  message: ControlMessage,
): boolean {
  const channel = channelOf(partner);
  if (!channel || channel.readyState !== 'open') return false;
  try {
    channel.send(encodeControl(message));
    return true;
  } catch {
    // The channel closed between the check and the send: dropped like any other send
    // to a channel that is not open.
    return false;
  }
}

/** A received "input" message after its shape has been checked; values pass unchanged. */
export type ReceivedInput =
  | { action: 'mousemove'; x: unknown; y: unknown; seq?: unknown }
  | { action: 'mouseclick'; button: unknown }
  | { action: 'keypress'; key: unknown }
  | { action: 'mousedown' | 'mouseup'; button: unknown; x: unknown; y: unknown }
  | { action: 'wheel'; deltaX: unknown; deltaY: unknown }
  | { action: 'keydown' | 'keyup'; code: unknown; key: unknown };

/** Where the receiving side hands each kind of message. */
export interface ControlReceivers {
  /** Whether a session tab for the partner exists; frames of anyone else are ignored. */
  knowsPartner(partner: string): boolean;
  chat(partner: string, text: string): void;
  input(partner: string, message: ReceivedInput): void;
  controlRequest(partner: string): void;
  /** The partner denied this side's control request. */
  controlDenied(partner: string): void;
  partnerStoppedSharing(partner: string): void;
  /** The partner's screen can be watched but not controlled. */
  partnerViewOnly(partner: string): void;
  /** The partner takes and sends numbered moves on the unordered pointer channel. */
  partnerUnorderedMoves?(partner: string): void;
  /** The text of the partner's clipboard. */
  clipboard?(partner: string, text: string): void;
  /** Where the partner's clipboard switch stands. */
  clipboardSwitched?(partner: string, on: boolean): void;
}

const INPUT_ACTIONS = new Set(['mousemove', 'mouseclick', 'keypress', 'mousedown', 'mouseup', 'wheel', 'keydown', 'keyup']);

/**
 * Budgets of a partner's control frames. Input has its own, far larger budget so
 * that a flood of chat or junk never makes the pointer lag; a person typing or
 * clicking stays well inside the other one.
 */
export const CONTROL_RATE_LIMITS = {
  input: { perSecond: 500, burst: 1000 },
  other: { perSecond: 20, burst: 60 },
} as const;

export type ControlFrameClass = keyof typeof CONTROL_RATE_LIMITS;

/** Longer frames are dropped unread: only a clipboard frame comes near it (256 KiB of UTF-8). */
export const MAX_CONTROL_FRAME_CHARS = 262_144;

/**
 * The class of a frame, read from its first characters without parsing it: every
 * input message is written with "type" first, so a frame of any other start is not
 * input. A frame that only pretends to be input spends its sender's input budget.
 */
export function controlFrameClass(data: string): ControlFrameClass {
  return data.startsWith('{"type":"input"') ? 'input' : 'other';
}

export interface ControlHandlerOptions {
  /** Admits a frame of the partner within its budget; frames beyond it are dropped. */
  admit?(partner: string, kind: ControlFrameClass): boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The handler of every frame of a partner's control channel, in arrival order.
 * Anything that is not a recognised message is ignored without trace, and an error
 * raised while a frame is handled is swallowed so that the channel stays usable.
 */
export function createControlHandler(
  receivers: ControlReceivers,
  options: ControlHandlerOptions = {},
): (partner: string, data: unknown) => void {
  return (partner, data) => {
    try {
      if (typeof data !== 'string' || !receivers.knowsPartner(partner)) return;
      if (options.admit && !options.admit(partner, controlFrameClass(data))) return;
      if (data.length > MAX_CONTROL_FRAME_CHARS) return;
      let message: unknown;
      try {
        message = JSON.parse(data);
      } catch {
        return;
      }
      if (!isRecord(message)) return;
      switch (message.type) {
        case 'chat': {
          // A missing text is an empty line; any other non-text value would reach the
          // view as something other than text, so such a frame counts as unrecognised.
          const text = message.text === undefined ? '' : message.text;
          if (typeof text === 'string') receivers.chat(partner, text);
          return;
        }
        case 'input':
          if (typeof message.action === 'string' && INPUT_ACTIONS.has(message.action)) {
            receivers.input(partner, message as unknown as ReceivedInput);
          }
          return;
        case 'system':
          if (message.action === 'request-control') receivers.controlRequest(partner);
          else if (message.action === 'stop-sharing') receivers.partnerStoppedSharing(partner);
          else if (message.action === 'deny-control') receivers.controlDenied(partner);
          else if (message.action === 'view-only') receivers.partnerViewOnly(partner);
          else if (message.action === 'unordered-moves') receivers.partnerUnorderedMoves?.(partner);
          else if (message.action === 'clipboard-on') receivers.clipboardSwitched?.(partner, true);
          else if (message.action === 'clipboard-off') receivers.clipboardSwitched?.(partner, false);
          return;
        case 'clipboard':
          if (typeof message.text === 'string') receivers.clipboard?.(partner, message.text);
          return;
        default:
          return;
      }
    } catch {
      // Swallowed: no banner, no log; later frames are handled normally.
    }
  };
}
