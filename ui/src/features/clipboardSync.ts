// Clipboard sharing: while one side controls the other, text copied on either side can
// be pasted on the other. Each side has its own switch per partner; off means nothing
// is sent from that side and nothing received is applied there. The host's switch is
// its consent and starts off: the host accepted control of its pointer and keyboard,
// not of its clipboard. The viewer's starts on.
//
// Each side says where its switch stands ("clipboard-on"/"clipboard-off"), and text
// goes out only while both are on, so nothing reaches a host that has not agreed, and
// a partner that knows none of this never gets a clipboard frame.

import { signal, type ReadonlySignal } from '@preact/signals';
import { controlMessages, type ControlMessage } from './control';
import type { InputBridge } from './remoteInput';
import type { Logger } from '../shell/logger';

/** The longest clipboard frame, in bytes of UTF-8: what one control-channel message carries. */
export const CLIPBOARD_MAX_BYTES = 256 * 1024;
export const CLIPBOARD_CHANGED_EVENT = 'clipboard_changed';

export const CLIPBOARD_TEXTS = {
  tooLarge: 'The copied text is over 256 KB and was not shared with the partner.',
} as const;

/** The system clipboard as this side reaches it. */
export interface ClipboardAccess {
  read(): Promise<string>;
  write(text: string): Promise<void>;
  /** Calls `changed` whenever the clipboard may have changed; returns the removal. */
  watch(changed: () => void): () => void;
}

/** This side's part in a partner's control: the screen goes out (host) or comes in (viewer). */
export type ControlRole = 'host' | 'viewer';

export interface ClipboardSyncDeps {
  /** Null where this side has no clipboard it can share: no switch is offered. */
  access: ClipboardAccess | null;
  /** Whether the access works, once known (a native side may not have the commands). */
  ready?: Promise<boolean>;
  /** Sends at once or drops; whether it went out. */
  send(partner: string, message: ControlMessage): boolean;
  /** This side's part in the partner's control right now; null while there is no control. */
  role(partner: string): ControlRole | null;
  /** Every partner this side has a session with. */
  partners(): readonly string[];
  notify(text: string): void;
  logger: Logger;
}

export interface ClipboardSync {
  /** Whether this side can share its clipboard at all (the switch is shown). */
  readonly available: ReadonlySignal<boolean>;
  /** Where this side's switch for the partner stands; a view read redraws on changes. */
  isOn(partner: string): boolean;
  setOn(partner: string, on: boolean): void;
  /** A partner's clipboard text arrived. */
  received(partner: string, text: string): void;
  /** The partner said where its switch stands. */
  partnerSwitched(partner: string, on: boolean): void;
  /** A partner's control started or ended: switches are announced or forgotten. */
  controlChanged(): void;
  /** Starts watching this side's clipboard; returns the stop. */
  install(): () => void;
}

const encoder = new TextEncoder();
const byteLength = (text: string) => encoder.encode(text).length;

export function createClipboardSync(deps: ClipboardSyncDeps): ClipboardSync {
  const { access } = deps;
  const available = signal(access !== null && !deps.ready);
  deps.ready?.then(
    (ok) => (available.value = access !== null && ok),
    () => (available.value = false),
  );
  // Switches set by the user, per partner; the others stand at their role's default.
  const choices = signal<ReadonlyMap<string, boolean>>(new Map());
  const partnerOn = new Set<string>();
  const announced = new Map<string, boolean>();
  // The text last sent to or applied from each partner: the change that applying
  // causes here is not sent back.
  const last = new Map<string, string>();
  const toldTooLarge = new Set<string>();

  function isOn(partner: string): boolean {
    const role = deps.role(partner);
    if (!role || !available.value) return false;
    return choices.value.get(partner) ?? role === 'viewer';
  }

  const sharing = (partner: string) => isOn(partner) && partnerOn.has(partner);

  // A partner takes this side's switch for off until told otherwise.
  function announce(partner: string) {
    const on = isOn(partner);
    if ((announced.get(partner) ?? false) === on) return;
    if (deps.send(partner, on ? controlMessages.clipboardOn() : controlMessages.clipboardOff())) announced.set(partner, on);
  }

  function forget(partner: string) {
    partnerOn.delete(partner);
    announced.delete(partner);
    last.delete(partner);
    toldTooLarge.delete(partner);
  }

  function sendTo(partner: string, text: string) {
    if (!sharing(partner) || last.get(partner) === text) return;
    const message = controlMessages.clipboard(text);
    if (byteLength(JSON.stringify(message)) > CLIPBOARD_MAX_BYTES) {
      if (!toldTooLarge.has(partner)) deps.notify(CLIPBOARD_TEXTS.tooLarge);
      toldTooLarge.add(partner);
      return;
    }
    if (deps.send(partner, message)) last.set(partner, text);
  }

  function pushCurrent(partners: readonly string[]) {
    if (!access || partners.length === 0) return;
    access.read().then(
      (text) => {
        if (typeof text !== 'string' || text === '') return;
        for (const partner of partners) sendTo(partner, text);
      },
      (error: unknown) => deps.logger.debug('Reading the clipboard failed', error),
    );
  }

  return {
    available,
    isOn,
    setOn(partner, on) {
      if (!deps.role(partner) || !available.peek()) return;
      choices.value = new Map(choices.peek()).set(partner, on);
      announce(partner);
      if (on) pushCurrent([partner]);
    },
    received(partner, text) {
      if (!access || !sharing(partner) || typeof text !== 'string') return;
      if (byteLength(text) > CLIPBOARD_MAX_BYTES || last.get(partner) === text) return;
      last.set(partner, text);
      access.write(text).catch((error: unknown) => deps.logger.warn('Writing the clipboard failed', error));
    },
    partnerSwitched(partner, on) {
      if (on) partnerOn.add(partner);
      else partnerOn.delete(partner);
      if (!on) last.delete(partner);
    },
    controlChanged() {
      for (const partner of new Set(deps.partners())) {
        if (deps.role(partner)) announce(partner);
        else forget(partner);
      }
      for (const partner of [...announced.keys(), ...partnerOn]) if (!deps.role(partner)) forget(partner);
      const known = new Set(deps.partners());
      if ([...choices.peek().keys()].some((partner) => !known.has(partner))) {
        choices.value = new Map([...choices.peek()].filter(([partner]) => known.has(partner)));
      }
    },
    install() {
      if (!access) return () => undefined;
      return access.watch(() => pushCurrent(deps.partners().filter(sharing)));
    },
  };
}

/**
 * The native shell's clipboard through the command bridge. Offered once the native
 * side has answered a first read: an older native side, or one without a clipboard,
 * refuses it and the switch stays hidden.
 */
export function bridgeClipboard(
  bridge: () => InputBridge | undefined,
  logger: Logger,
): { access: ClipboardAccess; ready: Promise<boolean> } {
  const invoke = (command: string, args: Record<string, unknown>) => {
    const current = bridge();
    if (!current) return Promise.reject(new Error('no command bridge'));
    return current.invoke(command, args);
  };
  const access: ClipboardAccess = {
    read: () => invoke('clipboard_read', {}).then((text) => (typeof text === 'string' ? text : '')),
    write: (text) => invoke('clipboard_write', { text }).then(() => undefined),
    watch(changed) {
      let stopped = false;
      let unlisten: (() => void) | null = null;
      const current = bridge();
      current?.listen?.(CLIPBOARD_CHANGED_EVENT, () => !stopped && changed()).then(
        (remove) => (stopped ? remove() : (unlisten = remove)),
        (error: unknown) => logger.warn(`Listening for ${CLIPBOARD_CHANGED_EVENT} failed:`, error),
      );
      return () => {
        stopped = true;
        unlisten?.();
      };
    },
  };
  const ready = access.read().then(
    () => true,
    () => false,
  );
  return { access, ready };
}

/** The page's clipboard in a plain browser (asks the user's permission to read). */
export interface PageClipboardLike {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

/**
 * The browser's clipboard: read whenever the page comes back to the front, the time
 * a user who copied something elsewhere returns to paste it on the partner's side.
 */
export function pageClipboard(clipboard: PageClipboardLike, target: Pick<Window, 'addEventListener' | 'removeEventListener'>): ClipboardAccess {
  return {
    read: () => clipboard.readText(),
    write: (text) => clipboard.writeText(text),
    watch(changed) {
      target.addEventListener('focus', changed);
      return () => target.removeEventListener('focus', changed);
    },
  };
}
