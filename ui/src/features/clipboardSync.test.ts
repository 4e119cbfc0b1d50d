import { describe, expect, it, vi } from 'vitest';
import { CLIPBOARD_MAX_BYTES, CLIPBOARD_TEXTS, createClipboardSync, type ClipboardAccess, type ControlRole } from './clipboardSync';
import { createControlHandler, encodeControl, type ControlMessage } from './control';
import { mockReceivers } from './testing/controlReceivers';

const P = '123456789';
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function side(role: ControlRole | null, { access = true, ready }: { access?: boolean; ready?: Promise<boolean> } = {}) {
  const state = { role, clipboard: 'local text', open: true };
  const sent: string[] = [];
  const written: string[] = [];
  const notes: string[] = [];
  let changed: () => void = () => undefined;
  const clipboard: ClipboardAccess = {
    read: vi.fn(() => Promise.resolve(state.clipboard)),
    write: vi.fn((text: string) => {
      written.push(text);
      state.clipboard = text;
      return Promise.resolve();
    }),
    watch(callback) {
      changed = callback;
      return () => (changed = () => undefined);
    },
  };
  const sync = createClipboardSync({
    access: access ? clipboard : null,
    ...(ready ? { ready } : {}),
    send(partner, message: ControlMessage) {
      if (!state.open || partner !== P) return false;
      sent.push(encodeControl(message));
      return true;
    },
    role: (partner) => (partner === P ? state.role : null),
    partners: () => [P],
    notify: (text) => notes.push(text),
    logger: { debug: vi.fn(), warn: vi.fn(), error: vi.fn() },
  });
  sync.install();
  sync.controlChanged();
  /** The user copies `text` on this side. */
  const copy = async (text: string) => {
    state.clipboard = text;
    changed();
    await settle();
  };
  return { sync, state, sent, written, notes, copy };
}

const ON = '{"type":"system","action":"clipboard-on"}';
const OFF = '{"type":"system","action":"clipboard-off"}';
const text = (t: string) => JSON.stringify({ type: 'clipboard', text: t });

describe('clipboard sharing', () => {
  it("the host's switch starts off: nothing is sent or applied until the host turns it on", async () => {
    const host = side('host');
    expect(host.sync.isOn(P)).toBe(false);
    host.sync.partnerSwitched(P, true);
    await host.copy('host secret');
    host.sync.received(P, 'from the viewer');
    await settle();
    expect(host.sent).toEqual([]);
    expect(host.written).toEqual([]);

    host.sync.setOn(P, true);
    await settle();
    expect(host.sent).toEqual([ON, text('host secret')]);
    host.sync.received(P, 'from the viewer');
    expect(host.written).toEqual(['from the viewer']);
  });

  it("the viewer's switch starts on, but nothing goes out before the host says it is on", async () => {
    const viewer = side('viewer');
    expect(viewer.sync.isOn(P)).toBe(true);
    expect(viewer.sent).toEqual([ON]);
    await viewer.copy('too early');
    expect(viewer.sent).toEqual([ON]);

    viewer.sync.partnerSwitched(P, true);
    await viewer.copy('copied on the viewer');
    viewer.sync.received(P, 'copied on the host');
    expect(viewer.sent).toEqual([ON, text('copied on the viewer')]);
    expect(viewer.written).toEqual(['copied on the host']);

    // The host turns it off again: nothing more goes to it, and what it still sends is not applied.
    viewer.sync.partnerSwitched(P, false);
    await viewer.copy('after');
    viewer.sync.received(P, 'late frame');
    expect(viewer.sent).toEqual([ON, text('copied on the viewer')]);
    expect(viewer.written).toEqual(['copied on the host']);
  });

  it('off on this side: the partner is told, nothing is sent and nothing received is applied', async () => {
    const viewer = side('viewer');
    viewer.sync.partnerSwitched(P, true);
    viewer.sync.setOn(P, false);
    expect(viewer.sync.isOn(P)).toBe(false);
    await viewer.copy('private');
    viewer.sync.received(P, 'from the host');
    await settle();
    expect(viewer.sent).toEqual([ON, OFF]);
    expect(viewer.written).toEqual([]);
  });

  it('text applied from the partner is not sent back when the clipboard reports the change', async () => {
    const viewer = side('viewer');
    viewer.sync.partnerSwitched(P, true);
    viewer.sync.received(P, 'from the host');
    await viewer.copy('from the host');
    expect(viewer.sent).toEqual([ON]);
    await viewer.copy('new');
    expect(viewer.sent).toEqual([ON, text('new')]);
  });

  it('text over the limit is neither sent (said once) nor applied', async () => {
    const viewer = side('viewer');
    viewer.sync.partnerSwitched(P, true);
    const big = 'x'.repeat(CLIPBOARD_MAX_BYTES);
    await viewer.copy(big);
    await viewer.copy(`${big}y`);
    // Characters of several bytes count by their bytes.
    await viewer.copy('€'.repeat(CLIPBOARD_MAX_BYTES / 3 + 1));
    expect(viewer.sent).toEqual([ON]);
    expect(viewer.notes).toEqual([CLIPBOARD_TEXTS.tooLarge]);
    viewer.sync.received(P, 'é'.repeat(CLIPBOARD_MAX_BYTES / 2 + 1));
    expect(viewer.written).toEqual([]);
    const fits = 'x'.repeat(CLIPBOARD_MAX_BYTES - text('').length);
    await viewer.copy(fits);
    expect(viewer.sent).toEqual([ON, text(fits)]);
  });

  it('without control nothing is offered, and when control ends the partner is forgotten', async () => {
    const none = side(null);
    expect(none.sync.isOn(P)).toBe(false);
    none.sync.setOn(P, true);
    none.sync.partnerSwitched(P, true);
    none.sync.received(P, 'x');
    await none.copy('y');
    expect(none.sent).toEqual([]);
    expect(none.written).toEqual([]);

    const viewer = side('viewer');
    viewer.sync.partnerSwitched(P, true);
    viewer.state.role = null;
    viewer.sync.controlChanged();
    viewer.state.role = 'viewer';
    viewer.sync.controlChanged();
    await viewer.copy('after a new start');
    // Announced again, and silent until the host says it is on again.
    expect(viewer.sent).toEqual([ON, ON]);
  });

  it('a side without a clipboard offers no switch and says nothing; one whose native side refuses hides it once known', async () => {
    const bare = side('viewer', { access: false });
    expect(bare.sync.available.value).toBe(false);
    expect(bare.sync.isOn(P)).toBe(false);
    expect(bare.sent).toEqual([]);

    const older = side('viewer', { ready: Promise.resolve(false) });
    expect(older.sync.available.value).toBe(false);
    await settle();
    expect(older.sync.available.value).toBe(false);
    const current = side('viewer', { ready: Promise.resolve(true) });
    await settle();
    expect(current.sync.available.value).toBe(true);
  });

  it('a switch announced while the channel is closed is announced once it opens', () => {
    const viewer = side('viewer');
    viewer.state.open = false;
    viewer.sync.setOn(P, false);
    viewer.state.open = true;
    viewer.sync.controlChanged();
    expect(viewer.sent).toEqual([ON, OFF]);
  });
});

describe('clipboard frames on the control channel', () => {
  it('reach the clipboard receivers; a text that is not a string is no frame', () => {
    const clipboard = vi.fn();
    const clipboardSwitched = vi.fn();
    const handle = createControlHandler(mockReceivers({ clipboard, clipboardSwitched }));
    handle(P, text('hello'));
    handle(P, JSON.stringify({ type: 'clipboard', text: 42 }));
    handle(P, ON);
    handle(P, OFF);
    expect(clipboard.mock.calls).toEqual([[P, 'hello']]);
    expect(clipboardSwitched.mock.calls).toEqual([[P, true], [P, false]]);
  });

  it('a side that does not know them ignores them and goes on', () => {
    const r = mockReceivers();
    const handle = createControlHandler(r);
    handle(P, ON);
    handle(P, text('hello'));
    handle(P, JSON.stringify({ type: 'chat', text: 'still here' }));
    expect(vi.mocked(r.chat).mock.calls).toEqual([[P, 'still here']]);
  });
});
