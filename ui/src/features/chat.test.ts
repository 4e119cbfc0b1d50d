import { describe, expect, it, vi } from 'vitest';
import { TabStore, makeIncomingTab, makeOutgoingTab } from '../session/tabs';
import { canSendChat, createChat, formatChatTime } from './chat';
import { FakeTimers } from '../testing/fakes';
import type { ControlMessage } from './control';
import { createControlHandler } from './control';
import { OUTBOX_LIMITS, createControlOutbox } from './outbox';
import { mockReceivers } from './testing/controlReceivers';

const P = '222333444';
const Q = '555666777';

/** A control channel as far as sending sees it; `sent` holds what went out. */
class FakeChannel {
  readyState: RTCDataChannelState = 'open';
  sent: ControlMessage[] = [];
  send(data: string) {
    if (this.readyState !== 'open') throw new DOMException('not open', 'InvalidStateError');
    this.sent.push(JSON.parse(data) as ControlMessage);
  }
}

function world() {
  const timers = new FakeTimers();
  timers.time = 1_700_000_000_000;
  const tabs = new TabStore(() => timers.time);
  const channels = new Map<string, FakeChannel>([[P, new FakeChannel()]]);
  const outbox = createControlOutbox({ channelOf: (partner) => channels.get(partner), timers, now: () => timers.time });
  const input = { value: '' };
  const chat = createChat({
    tabs: {
      activeTab: () => tabs.find(tabs.activeId()),
      find: (id) => tabs.find(id),
      appendPartnerLine: (partner, line) => tabs.appendPartnerLine(partner, line),
      appendTabLine: (id, line) => tabs.appendTabLine(id, line),
      updateTabLine: (id, lineId, change) => tabs.updateTabLine(id, lineId, change),
    },
    input,
    send: (partner, message, settle) => outbox.send(partner, message, settle),
    now: () => timers.time,
    formatTime: (t) => `t${t}`,
  });
  const handle = createControlHandler(
    mockReceivers({ knowsPartner: (partner) => tabs.list().some((tab) => tab.targetId === partner), chat: chat.receive }),
  );
  const open = (tab = makeOutgoingTab(P, timers.time)) => {
    tabs.appendSessionTab({ ...tab, status: 'connected' });
    tabs.activate(tab.id);
    return tab.id;
  };
  const lines = (id: string) => (tabs.find(id)?.messages ?? []).map((m) => [m.sender, m.text]);
  const type = (text: string) => {
    input.value = text;
    chat.submit();
  };
  const channel = channels.get(P)!;
  return {
    tabs,
    channel,
    channels,
    get sent(): [string, ControlMessage][] {
      return channel.sent.map((message) => [P, message]);
    },
    input,
    chat,
    handle,
    open,
    lines,
    type,
    outbox,
    timers,
    /** The own lines of a tab with what became of each. */
    delivery: (id: string) =>
      (tabs.find(id)?.messages ?? []).map((m) => [m.text, m.delivery ?? 'sent'] as [string, string]),
    tick: (ms: number) => timers.advance(ms),
    get now() {
      return timers.time;
    },
  };
}

describe('which chat input may be sent', () => {
  it.each([
    ['', false],
    ['   ', false],
    ['\t\n ', false],
    ['\u00a0', false],
    ['a', true],
    ['  a  ', true],
    ['.', true],
  ])('%j -> %s', (text, expected) => {
    expect(canSendChat(text)).toBe(expected);
  });
});

describe('sending a chat line', () => {
  /** A tab with `text` typed and the form submitted; the page never reloads for it. */
  function submitted(text: string) {
    const w = world();
    const id = w.open();
    w.input.value = text;
    const preventDefault = vi.fn();
    w.chat.submit({ preventDefault });
    expect(preventDefault).toHaveBeenCalled();
    return { w, id };
  }

  it('sends and shows the line exactly as typed, then clears the input', () => {
    const { w, id } = submitted('  hello  ');
    expect(w.sent).toEqual([[P, { type: 'chat', text: '  hello  ' }]]);
    expect(w.tabs.find(id)?.messages).toEqual([
      { sender: 'me', text: '  hello  ', time: `t${w.now}`, timestamp: w.now, id: expect.any(String) },
    ]);
    expect(w.input.value).toBe('');
  });

  it('neither sends nor shows a line of blanks, and keeps the input', () => {
    const { w, id } = submitted('   ');
    expect(w.sent).toEqual([]);
    expect(w.lines(id)).toEqual([]);
    expect(w.input.value).toBe('   ');
  });

  it('does nothing while the active tab has no partner', () => {
    const w = world();
    w.input.value = 'hi';
    w.chat.submit();
    expect(w.sent).toEqual([]);
    expect(w.input.value).toBe('hi');
  });

  it('adds the line only to the active tab, even when the partner has two tabs', () => {
    const w = world();
    const out = w.open();
    const inc = w.open(makeIncomingTab(P, w.now));
    w.input.value = 'x';
    w.chat.submit();
    expect(w.lines(inc)).toEqual([['me', 'x']]);
    expect(w.lines(out)).toEqual([]);
  });
});

describe('lines sent while the channel is not open', () => {
  it.each([
    ['connecting', 'connecting' as const],
    ['not there yet (the accepting side receives it later)', null],
  ])('wait while the channel is %s and arrive in order once it opens', (_name, state) => {
    const w = world();
    const id = w.open();
    if (state) w.channel.readyState = state;
    else w.channels.delete(P);
    w.type('one');
    w.type('two');
    w.type('three');
    expect(w.sent).toEqual([]);
    expect(w.delivery(id)).toEqual([
      ['one', 'sending'],
      ['two', 'sending'],
      ['three', 'sending'],
    ]);
    w.tick(OUTBOX_LIMITS.waitMs - 1);
    w.channels.set(P, w.channel);
    w.channel.readyState = 'open';
    w.outbox.flush();
    expect(w.sent.map(([, m]) => m)).toEqual(['one', 'two', 'three'].map((text) => ({ type: 'chat', text })));
    expect(w.delivery(id)).toEqual([
      ['one', 'sent'],
      ['two', 'sent'],
      ['three', 'sent'],
    ]);
    // A line typed once the channel is open goes after the waiting ones.
    w.type('four');
    expect(w.sent.at(-1)?.[1]).toEqual({ type: 'chat', text: 'four' });
  });

  it.each([
    ['closing', 'closing' as const, 0],
    ['closed', 'closed' as const, 0],
    ['still connecting after the wait', 'connecting' as const, OUTBOX_LIMITS.waitMs],
  ])('are marked not delivered when the channel is %s', (_name, state, wait) => {
    const w = world();
    const id = w.open();
    w.channel.readyState = state;
    w.type('lost');
    w.tick(wait);
    expect(w.delivery(id)).toEqual([['lost', 'failed']]);
    w.channel.readyState = 'open';
    w.outbox.flush();
    expect(w.sent).toEqual([]);
  });

  it('fails the waiting lines when the channel closes instead of opening', () => {
    const w = world();
    const id = w.open();
    w.channel.readyState = 'connecting';
    w.type('a');
    w.type('b');
    w.channel.readyState = 'closed';
    w.outbox.flush();
    expect(w.delivery(id)).toEqual([
      ['a', 'failed'],
      ['b', 'failed'],
    ]);
  });

  it('holds at most the bound; lines beyond it are not delivered, the others still go', () => {
    const w = world();
    const id = w.open();
    w.channel.readyState = 'connecting';
    for (let i = 0; i < OUTBOX_LIMITS.messages + 3; i++) w.type(`m${i}`);
    expect(w.outbox.waiting(P)).toBe(OUTBOX_LIMITS.messages);
    w.channel.readyState = 'open';
    w.outbox.flush();
    expect(w.sent).toHaveLength(OUTBOX_LIMITS.messages);
    const outcomes = w.delivery(id).map(([, delivery]) => delivery);
    expect(outcomes.filter((o) => o === 'sent')).toHaveLength(OUTBOX_LIMITS.messages);
    expect(outcomes.slice(-3)).toEqual(['failed', 'failed', 'failed']);
  });

  it('sends a line that was not delivered again as a new line at the end', () => {
    const w = world();
    const id = w.open();
    w.channel.readyState = 'closed';
    w.type('again');
    w.channel.readyState = 'open';
    w.handle(P, '{"type":"chat","text":"later"}');
    const failed = w.tabs.find(id)!.messages![0]!;
    w.chat.resend(id, failed.id!);
    expect(w.sent).toEqual([[P, { type: 'chat', text: 'again' }]]);
    expect(w.delivery(id)).toEqual([
      ['later', 'sent'],
      ['again', 'sent'],
    ]);
    // A delivered line cannot be sent again.
    w.chat.resend(id, w.tabs.find(id)!.messages![1]!.id!);
    expect(w.sent).toHaveLength(1);
  });

  it('fails what waits for a partner whose session is gone', () => {
    const w = world();
    const id = w.open();
    w.channel.readyState = 'connecting';
    w.type('bye');
    w.outbox.forget(P);
    expect(w.delivery(id)).toEqual([['bye', 'failed']]);
  });
});

describe('receiving chat lines', () => {
  it('adds the line to every tab of the sender with the receiver clock, and to no other tab', () => {
    const w = world();
    const out = w.open();
    const inc = w.open(makeIncomingTab(P, w.now));
    const other = w.open(makeOutgoingTab(Q, w.now));
    w.tick(61_000);
    w.handle(P, '{"type":"chat","text":" hi "}');
    const expected = { sender: 'remote', text: ' hi ', time: `t${w.now}`, timestamp: w.now };
    expect(w.tabs.find(out)?.messages).toEqual([expected]);
    expect(w.tabs.find(inc)?.messages).toEqual([expected]);
    expect(w.lines(other)).toEqual([]);
  });

  it('keeps two lines that arrive back to back, in arrival order, beside own lines', () => {
    const w = world();
    const id = w.open();
    w.input.value = 'mine';
    w.chat.submit();
    w.handle(P, '{"type":"chat","text":"one"}');
    w.handle(P, '{"type":"chat","text":"two"}');
    expect(w.lines(id)).toEqual([
      ['me', 'mine'],
      ['remote', 'one'],
      ['remote', 'two'],
    ]);
  });

  it('drops a line from a partner without a tab', () => {
    const w = world();
    const id = w.open();
    const before = w.tabs.current;
    w.handle(Q, '{"type":"chat","text":"stray"}');
    expect(w.tabs.current).toBe(before);
    expect(w.lines(id)).toEqual([]);
  });
});

describe('chat time', () => {
  it.each([
    ['en-GB', '14:05'],
    ['en-US', '02:05 PM'],
  ])('uses two-digit hour and minute in %s', (locale, expected) => {
    const at = new Date(2024, 0, 2, 14, 5, 59).getTime();
    expect(formatChatTime(at, locale)).toBe(expected);
  });
});
