import { describe, expect, it, vi } from 'vitest';
import { TabStore, makeIncomingTab, makeOutgoingTab } from '../session/tabs';
import { canSendChat, createChat, formatChatTime } from './chat';
import type { ControlMessage } from './control';
import { createControlHandler } from './control';

const P = '222333444';
const Q = '555666777';

function world() {
  let now = 1_700_000_000_000;
  const tabs = new TabStore(() => now);
  const sent: [string, ControlMessage][] = [];
  const input = { value: '' };
  const chat = createChat({
    tabs: {
      activeTab: () => tabs.find(tabs.activeId()),
      appendPartnerLine: (partner, line) => tabs.appendPartnerLine(partner, line),
      appendTabLine: (id, line) => tabs.appendTabLine(id, line),
    },
    input,
    send: (partner, message) => sent.push([partner, message]),
    now: () => now,
    formatTime: (t) => `t${t}`,
  });
  const handle = createControlHandler({
    knowsPartner: (partner) => tabs.list().some((tab) => tab.targetId === partner),
    chat: chat.receive,
    input: () => undefined,
    controlRequest: () => undefined,
    controlDenied: () => undefined,
    partnerStoppedSharing: () => undefined,
  });
  const open = (tab = makeOutgoingTab(P, now)) => {
    tabs.appendSessionTab({ ...tab, status: 'connected' });
    tabs.activate(tab.id);
    return tab.id;
  };
  const lines = (id: string) => (tabs.find(id)?.messages ?? []).map((m) => [m.sender, m.text]);
  return {
    tabs,
    sent,
    input,
    chat,
    handle,
    open,
    lines,
    tick: (ms: number) => {
      now += ms;
    },
    get now() {
      return now;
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
  it('sends and shows the line exactly as typed, then clears the input', () => {
    const w = world();
    const id = w.open();
    w.input.value = '  hello  ';
    const preventDefault = vi.fn();
    w.chat.submit({ preventDefault });
    expect(preventDefault).toHaveBeenCalled();
    expect(w.sent).toEqual([[P, { type: 'chat', text: '  hello  ' }]]);
    expect(w.tabs.find(id)?.messages).toEqual([{ sender: 'me', text: '  hello  ', time: `t${w.now}`, timestamp: w.now }]);
    expect(w.input.value).toBe('');
  });

  it('neither sends nor shows a line of blanks, and keeps the input', () => {
    const w = world();
    const id = w.open();
    w.input.value = '   ';
    const preventDefault = vi.fn();
    w.chat.submit({ preventDefault });
    expect(preventDefault).toHaveBeenCalled();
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
