// @vitest-environment jsdom
// The session view and the overlays, drawn from real session features over a fake
// transport: what the user sees as the role, the chat and the flags change.
import { formatDeviceAddress } from '../shell/identity';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { signal } from '@preact/signals';
import { TabStore, makeIncomingTab, makeOutgoingTab, type SessionTab } from '../session/tabs';
import type { StatsReportLike, StreamLike, TrackLike } from '../session/platform';
import { createTestFeatures, fakeMediaPeer, fakeStream, idleFiles } from '../features/testing/features';
import { formatElapsed } from '../features/elapsed';
import { SessionOverlays } from './SessionOverlays';
import { SessionView } from './SessionView';
import { DRAWN_LINES } from './ChatPanel';
import { SharingBar } from './SharingBar';
import type { FileControls, RecordingControls } from '../features/sessionFeatures';
import type { InputBridge } from '../features/remoteInput';

const P = '222333444';
const Q = '555666777';
const T0 = 1_700_000_000_000;

class Track extends EventTarget implements TrackLike {
  enabled = true;
  constructor(readonly kind: string) {
    super();
  }
  stop() {}
}

const stream = (...kinds: string[]): StreamLike => fakeStream((kind) => new Track(kind), ...kinds);

let root: HTMLElement;
/** Stops the watchers of the features of the running test (the application's start does the same). */
let uninstall: () => void = () => undefined;

/** Lets the capture fakes' promise steps run, inside act so that the view redraws. */
const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
let now = T0;

function setup(
  options: { recording?: RecordingControls; files?: FileControls; bridge?: () => InputBridge; viewOnly?: boolean } = {},
) {
  const tabs = new TabStore(() => now);
  const pcs = new Map<string, ReturnType<typeof fakeMediaPeer>>();
  const received = new Map<string, MediaStream>();
  const channel = { readyState: 'open' as RTCDataChannelState, sent: [] as string[], send(d: string) { this.sent.push(d); } };
  const fullscreenDoc = {
    fullscreenElement: null as unknown,
    exitFullscreen: vi.fn(async () => {
      fullscreenDoc.fullscreenElement = null;
      document.dispatchEvent(new Event('fullscreenchange'));
    }),
    getElementById: (id: string) => document.getElementById(id),
    addEventListener: (type: 'fullscreenchange', l: () => void) => document.addEventListener(type, l),
    removeEventListener: (type: 'fullscreenchange', l: () => void) => document.removeEventListener(type, l),
  };
  const logger = { error: vi.fn(), warn: vi.fn(), debug: vi.fn() };
  const features = createTestFeatures({
    tabs,
    transport: {
      connectionFor(partner) {
        if (!pcs.has(partner)) pcs.set(partner, fakeMediaPeer());
        return pcs.get(partner)!;
      },
      peer: (partner) => pcs.get(partner),
      controlChannel: (partner) => (partner === P ? channel : undefined),
      fileChannel: (partner) => (partner === P ? channel : undefined),
      connectionState: () => 'connected',
      receivedStream: (partner) => received.get(partner),
      forgetReceivedStream: (partner) => void received.delete(partner),
    },
    capture: {
      getDisplayMedia: async () => stream('video'),
      getUserMedia: async () => stream('audio'),
    },
    logger,
    now: () => now,
    fullscreenDocument: fullscreenDoc,
    formatTime: (t) => `@${t - T0}`,
    ...options,
  });
  uninstall = features.install();
  const open = (tab: SessionTab) =>
    act(() => {
      tabs.appendSessionTab({ ...tab, status: 'connected' });
      tabs.activate(tab.id);
    });
  function App() {
    const { tabs: list, activeId } = tabs.signal.value;
    return (
      <div>
        <SharingBar features={features} nativeShell />
        {list
          .filter((tab) => tab.type === 'session')
          .map((tab) => (
            <div key={tab.id} data-tab-id={tab.id}>
              <SessionView tab={tab} active={tab.id === activeId} features={features} />
            </div>
          ))}
        <SessionOverlays features={features} />
      </div>
    );
  }
  root = document.createElement('div');
  document.body.append(root);
  act(() => render(<App />, root));
  const view = (id: string) => root.querySelector(`[data-tab-id="${id}"]`) as HTMLElement;
  const button = (scope: ParentNode, label: string) => {
    const found = [...scope.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);
    if (!found) throw new Error(`no button "${label}"`);
    return found;
  };
  const frame = async (partner: string, data: string) => {
    await act(() => features.hooks.controlFrame(partner, data));
  };
  const addStream = (partner: string) => {
    const media = { id: `stream-${partner}` } as unknown as MediaStream;
    received.set(partner, media);
    act(() => {
      features.hooks.remoteMedia(partner);
      features.hooks.transportChanged();
    });
    return media;
  };
  return { tabs, features, pcs, received, channel, fullscreenDoc, logger, open, view, button, frame, addStream };
}

beforeEach(() => {
  now = T0;
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
});

afterEach(() => {
  act(() => render(null, root));
  uninstall();
  root.remove();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('main area by role', () => {
  it('lobby -> Give Control -> host panel -> Stop Sharing -> lobby', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const view = t.view(`session-${P}`);
    expect(view.querySelector('[data-testid="session-lobby"] h2')?.textContent).toBe(`Connected to ${formatDeviceAddress(P)}`);
    expect(view.querySelector('.session-lobby p')?.textContent).toBe(
      'You are in the lobby. Chat is active. Choose an action below to begin screen sharing.',
    );
    await act(async () => t.button(view, 'Give Control').click());
    await flush();
    const host = view.querySelector('[data-testid="session-host"]');
    expect(host?.querySelector('h2')?.textContent).toBe('You are sharing your screen');
    expect(host?.querySelector('p')?.textContent).toBe(`Partner ${formatDeviceAddress(P)} is viewing and controlling your PC.`);
    expect(t.pcs.get(P)!.senders).toHaveLength(2);
    act(() => t.button(view, 'Stop Sharing').click());
    expect(t.channel.sent).toEqual(['{"type":"system","action":"stop-sharing"}']);
    expect(view.querySelector('[data-testid="session-lobby"]')).not.toBeNull();
  });

  it('Request Control sends the request and shows it waiting in the lobby until the partner denies it', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const view = t.view(`session-${P}`);
    const waiting = () => view.querySelector('[data-testid="control-request-waiting"]');
    expect(waiting()).toBeNull();
    act(() => t.button(view, 'Request Control').click());
    expect(t.channel.sent).toEqual(['{"type":"system","action":"request-control"}']);
    expect(view.querySelector('[data-testid="session-lobby"]')).not.toBeNull();
    expect(waiting()?.textContent).toBe(`Waiting for ${formatDeviceAddress(P)} to answer your control request.`);
    await t.frame(P, '{"type":"system","action":"deny-control"}');
    expect(waiting()).toBeNull();
  });

  it('a received stream shows the video area; "stop-sharing" from the partner brings the lobby back', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const media = t.addStream(P);
    const view = t.view(`session-${P}`);
    const area = view.querySelector(`#video-container-${P}`);
    const video = view.querySelector(`#video-${P}`) as HTMLVideoElement;
    expect(area).not.toBeNull();
    expect(video.srcObject).toBe(media);
    expect(video.tabIndex).toBe(0);
    expect(HTMLMediaElement.prototype.play).toHaveBeenCalled();
    expect(view.querySelector('.video-toolbar-title span')?.textContent).toBe(formatDeviceAddress(P));
    await t.frame(P, '{"type":"system","action":"stop-sharing"}');
    expect(view.querySelector('[data-testid="session-lobby"]')).not.toBeNull();
    expect(t.received.has(P)).toBe(false);
  });

  it('the remote video of the tab in front plays its sound; the other one is muted', () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeOutgoingTab(Q, now));
    t.addStream(P);
    t.addStream(Q);
    const video = (partner: string) => root.querySelector(`#video-${partner}`) as HTMLVideoElement;
    expect([video(P).muted, video(Q).muted]).toEqual([true, false]);
    act(() => t.tabs.activate(`session-${P}`));
    expect([video(P).muted, video(Q).muted]).toEqual([false, true]);
  });

  it('logs a refused autoplay as a warning and keeps the stream attached', async () => {
    const t = setup();
    const refused = new DOMException('play() failed', 'NotAllowedError');
    vi.mocked(HTMLMediaElement.prototype.play).mockImplementation(() => Promise.reject(refused));
    t.open(makeOutgoingTab(P, now));
    const media = t.addStream(P);
    await flush();
    expect(t.logger.warn).toHaveBeenCalledWith('Autoplay:', refused);
    expect((root.querySelector(`#video-${P}`) as HTMLVideoElement).srcObject).toBe(media);
  });
});

describe('remote input over the video', () => {
  it('maps moves, clicks and context menus, and sends keys with their defaults suppressed', () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.addStream(P);
    const video = root.querySelector(`#video-${P}`) as HTMLVideoElement;
    video.getBoundingClientRect = () => ({ left: 100, top: 50, width: 960, height: 540 }) as DOMRect;
    Object.defineProperty(video, 'videoWidth', { value: 2560 });
    Object.defineProperty(video, 'videoHeight', { value: 1440 });
    video.dispatchEvent(new MouseEvent('mousemove', { clientX: 580, clientY: 320, bubbles: true }));
    video.dispatchEvent(new MouseEvent('click', { clientX: 1060, clientY: 590, button: 0, bubbles: true }));
    const menu = new MouseEvent('contextmenu', { clientX: 100, clientY: 50, button: 2, bubbles: true, cancelable: true });
    video.dispatchEvent(menu);
    const key = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    video.dispatchEvent(key);
    video.dispatchEvent(new MouseEvent('mousedown', { clientX: 580, clientY: 320, button: 0, bubbles: true }));
    video.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', bubbles: true }));
    video.dispatchEvent(new FocusEvent('blur'));
    expect(menu.defaultPrevented).toBe(true);
    expect(key.defaultPrevented).toBe(true);
    expect(t.channel.sent).toEqual([
      '{"type":"input","action":"mousemove","x":960,"y":540}',
      '{"type":"input","action":"mousemove","x":1920,"y":1080}',
      '{"type":"input","action":"mouseclick","button":"left"}',
      '{"type":"input","action":"mousemove","x":0,"y":0}',
      '{"type":"input","action":"mouseclick","button":"right"}',
      '{"type":"input","action":"keypress","key":"Tab"}',
      '{"type":"input","action":"mousedown","button":"left","x":960,"y":540}',
      '{"type":"input","action":"keydown","code":"KeyA","key":"a"}',
      '{"type":"input","action":"keypress","key":"a"}',
      '{"type":"input","action":"mouseup","button":"left","x":960,"y":540}',
      '{"type":"input","action":"keyup","code":"KeyA","key":"a"}',
    ]);
  });

  it('grabs the keyboard while the video has the focus, showing the way out, and lets it go on blur and when the video goes away', async () => {
    const invoke = vi.fn(async () => null);
    const t = setup({ bridge: () => ({ invoke }) });
    t.open(makeOutgoingTab(P, now));
    t.addStream(P);
    const video = () => root.querySelector(`#video-${P}`) as HTMLVideoElement;
    const hint = () => root.querySelector('[data-testid="keyboard-hint"]')!;
    expect(hint().textContent).toBe('Keys go to the partner · hold Esc to release');
    expect(hint().classList.contains('shown')).toBe(false);
    act(() => video().focus());
    expect(hint().classList.contains('shown')).toBe(true);
    act(() => video().blur());
    expect(hint().classList.contains('shown')).toBe(false);
    act(() => video().focus());
    await t.frame(P, '{"type":"system","action":"stop-sharing"}');
    expect(video()).toBeNull();
    expect(invoke.mock.calls).toEqual([
      ['grab_keyboard', { grab: true }],
      ['grab_keyboard', { grab: false }],
      ['grab_keyboard', { grab: true }],
      ['grab_keyboard', { grab: false }],
    ]);
  });
});

describe('a side that can only be watched (a plain browser)', () => {
  it('says so to the partner when the channel opens and with its share, and the host panel and dialog say it too', async () => {
    const t = setup({ viewOnly: true });
    t.open(makeIncomingTab(P, now));
    act(() => t.features.hooks.transportChanged());
    act(() => t.features.hooks.transportChanged());
    expect(t.channel.sent).toEqual(['{"type":"system","action":"view-only"}']);
    const view = t.view(`incoming-${P}`);
    expect(view.querySelector('[data-testid="self-view-only"]')?.textContent).toBe(
      'You use a web browser: your partner can watch your screen, but not control it.',
    );

    await t.frame(P, '{"type":"system","action":"request-control"}');
    expect(root.querySelector('#control-request-message')?.textContent).toBe(
      `Partner ${formatDeviceAddress(P)} wants to view and control your computer.`,
    );
    expect(root.querySelector('[data-testid="control-request-view-only"]')?.textContent).toBe(
      'This browser cannot be controlled: if you accept, your partner only sees your screen.',
    );
    await act(async () => t.button(root.querySelector('[role="alertdialog"]')!, 'Accept').click());
    await flush();
    expect(view.querySelector('[data-testid="session-host"] p')?.textContent).toBe(
      `Partner ${formatDeviceAddress(P)} is viewing your screen.`,
    );
    expect(t.channel.sent).toEqual(['{"type":"system","action":"view-only"}', '{"type":"system","action":"view-only"}']);
  });

  it('a side that can be controlled announces nothing and its dialog adds no note', async () => {
    const t = setup();
    t.open(makeIncomingTab(P, now));
    act(() => t.features.hooks.transportChanged());
    await t.frame(P, '{"type":"system","action":"request-control"}');
    expect(t.channel.sent).toEqual([]);
    expect(root.querySelector('[data-testid="control-request-view-only"]')).toBeNull();
    expect(t.view(`incoming-${P}`).querySelector('[data-testid="self-view-only"]')).toBeNull();
  });

  it("towards a partner that can only be watched: the lobby says so, and its video is watched without sending input", async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const view = t.view(`session-${P}`);
    expect(view.querySelector('[data-testid="partner-view-only"]')).toBeNull();
    await t.frame(P, '{"type":"system","action":"view-only"}');
    expect(view.querySelector('[data-testid="partner-view-only"]')?.textContent).toBe(
      'Your partner uses a web browser: you can watch its screen, but not control it.',
    );
    t.addStream(P);
    const video = root.querySelector(`#video-${P}`) as HTMLVideoElement;
    video.getBoundingClientRect = () => ({ left: 0, top: 0, width: 960, height: 540 }) as DOMRect;
    video.dispatchEvent(new MouseEvent('mousemove', { clientX: 10, clientY: 10, bubbles: true }));
    video.dispatchEvent(new MouseEvent('click', { clientX: 10, clientY: 10, button: 0, bubbles: true }));
    video.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', bubbles: true }));
    expect(t.channel.sent).toEqual([]);
    expect(video.hasAttribute('tabindex')).toBe(false);
    expect(view.querySelector('[data-testid="video-view-only"]')?.textContent).toBe('View only: the partner uses a web browser');
  });
});

describe('video toolbar', () => {
  const report = (width: number, height: number): StatsReportLike => {
    const stats = [
      { type: 'inbound-rtp', kind: 'video', frameWidth: width, frameHeight: height, framesPerSecond: 25 },
      { type: 'candidate-pair', id: 'p', currentRoundTripTime: 0.042 },
      { type: 'transport', selectedCandidatePairId: 'p' },
    ];
    return { forEach: (callback) => stats.forEach(callback) };
  };

  it.each([
    ["the video receiver's own report", true, '1280 × 720 · 25 fps · 42 ms'],
    ["the connection's report where receivers give none", false, '1920 × 1080 · 25 fps · 42 ms'],
  ])("shows the received picture's resolution, frame rate and round-trip time from %s", async (_, fromReceiver, shown) => {
    const t = setup();
    const receivers = [
      { track: { kind: 'audio' }, getStats: async () => report(1, 1) },
      { track: { kind: 'video' }, ...(fromReceiver ? { getStats: async () => report(1280, 720) } : {}) },
    ];
    t.pcs.set(P, { ...fakeMediaPeer(), getReceivers: () => receivers, getStats: async () => report(1920, 1080) });
    t.open(makeOutgoingTab(P, now));
    t.addStream(P);
    await flush();
    expect(root.querySelector('[data-testid="video-stats"]')?.textContent).toBe(shown);
  });
});

describe('sharing bar', () => {
  const bar = () => root.querySelector('[data-testid="sharing-bar"]');
  const entries = () =>
    [...root.querySelectorAll('.sharing-bar-partner')].map((entry) => entry.querySelector('span')?.textContent);

  it('names every partner that receives the screen, whatever its role, and stops one at a time', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeOutgoingTab(Q, now));
    expect(bar()).toBeNull();
    await act(async () => t.button(t.view(`session-${P}`), 'Give Control').click());
    await act(async () => t.button(t.view(`session-${Q}`), 'Give Control').click());
    await flush();
    t.addStream(P); // P's voice makes it this side's viewer; the screen still goes to it
    expect(t.features.sharing.roleOf(P)).toBe('viewer');
    expect(entries()).toEqual([`Your screen is shared with ${formatDeviceAddress(P)}`, `Your screen is shared with ${formatDeviceAddress(Q)}`]);
    expect(bar()?.querySelector('.sharing-bar-hint')?.textContent).toBe('Ctrl+Alt+Shift+S stops all sharing');
    const entryOf = (partner: string) => root.querySelector(`.sharing-bar-partner[data-partner="${partner}"]`)!;
    act(() => t.button(entryOf(P), 'Stop Sharing').click());
    expect(t.channel.sent).toEqual(['{"type":"system","action":"stop-sharing"}']);
    expect(entries()).toEqual([`Your screen is shared with ${formatDeviceAddress(Q)}`]);
    expect(t.features.sharing.captureStream.value).not.toBeNull();
    expect([...bar()!.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Stop Sharing']);
  });

  it('"Stop All" ends the share with every partner and the capture', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeOutgoingTab(Q, now));
    await act(async () => t.button(t.view(`session-${P}`), 'Give Control').click());
    await act(async () => t.button(t.view(`session-${Q}`), 'Give Control').click());
    await flush();
    act(() => t.button(bar()!, 'Stop All').click());
    expect(bar()).toBeNull();
    expect(t.features.sharing.captureStream.value).toBeNull();
    expect(t.view(`session-${Q}`).querySelector('[data-testid="session-lobby"]')).not.toBeNull();
  });
});

describe('session timer', () => {
  it.each([
    [7_000, '0m 7s'],
    [59_000, '0m 59s'],
    [59_999, '0m 59s'],
    [3_600_000, '1h 0m 0s'],
    [3_725_000, '1h 2m 5s'],
    [36_000_000 + 61_000, '10h 1m 1s'],
    [-5_000, '0m 0s'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('counts from the tab start time from its first display, every second', () => {
    vi.useFakeTimers();
    const t = setup();
    t.open({ ...makeOutgoingTab(P, now), startTime: now - 3_725_000 });
    t.addStream(P);
    const timer = () => root.querySelector('[data-testid="session-timer"]')?.textContent;
    expect(timer()).toBe('1h 2m 5s');
    now += 1000;
    act(() => void vi.advanceTimersByTime(1000));
    expect(timer()).toBe('1h 2m 6s');
  });
});

describe('fullscreen', () => {
  it('puts the video area into fullscreen and follows the document event back out', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.addStream(P);
    const area = root.querySelector(`#video-container-${P}`) as HTMLElement;
    area.requestFullscreen = vi.fn(async () => {
      t.fullscreenDoc.fullscreenElement = area;
      document.dispatchEvent(new Event('fullscreenchange'));
    });
    await act(async () => t.button(root, 'Fullscreen').click());
    expect(area.requestFullscreen).toHaveBeenCalled();
    expect(t.button(root, 'Exit Fullscreen')).toBeDefined();
    await act(async () => t.button(root, 'Exit Fullscreen').click());
    expect(t.fullscreenDoc.exitFullscreen).toHaveBeenCalled();
    expect(t.button(root, 'Fullscreen')).toBeDefined();
  });

  it('logs a refused fullscreen and changes nothing', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.addStream(P);
    const area = root.querySelector(`#video-container-${P}`) as HTMLElement;
    area.requestFullscreen = () => Promise.reject(new TypeError('Permissions check failed'));
    await act(async () => t.button(root, 'Fullscreen').click());
    expect(t.logger.error).toHaveBeenCalledWith('Error attempting to enable fullscreen: Permissions check failed');
    expect(t.button(root, 'Fullscreen')).toBeDefined();
  });
});

describe('chat panel', () => {
  it('shows the notice until the first line, own lines right and the partner lines left', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const view = t.view(`session-${P}`);
    expect(view.querySelector('.chat-empty')?.textContent).toBe(
      'Messages are securely encrypted' + 'and disposed of after the session.',
    );
    await t.frame(P, '{"type":"chat","text":"  hi  "}');
    expect(view.querySelector('.chat-empty')).toBeNull();
    const line = view.querySelector('.chat-line') as HTMLElement;
    expect(line.classList.contains('own')).toBe(false);
    expect(line.querySelector('.chat-bubble')?.textContent).toBe('  hi  ');
    expect(line.querySelector('.chat-time')?.textContent).toBe('@0');
  });

  it('says "connecting…" until the channel opens; a waiting line shows "sending…" and goes out then', () => {
    const t = setup();
    t.channel.readyState = 'connecting';
    t.open(makeOutgoingTab(P, now));
    const view = t.view(`session-${P}`);
    const box = view.querySelector<HTMLInputElement>('.chat-input')!;
    expect(box.placeholder).toBe('connecting…');
    expect(view.querySelector('.chat-attach')?.getAttribute('title')).toBe('Send File: connecting…');
    act(() => {
      t.features.chatInput.value = 'early';
      t.features.chat.submit();
    });
    expect(view.querySelector('.chat-line .chat-time')?.textContent).toBe('sending…');
    expect(t.channel.sent).toEqual([]);
    act(() => {
      t.channel.readyState = 'open';
      t.features.hooks.transportChanged();
    });
    expect(box.placeholder).toBe('Type a secure message...');
    expect(t.channel.sent).toEqual(['{"type":"chat","text":"early"}']);
    expect(view.querySelector('.chat-line')?.getAttribute('data-delivery')).toBe('sent');
    expect(view.querySelector('.chat-line .chat-time')?.textContent).toBe('@0');
  });

  it('marks a line to a closed channel "Not delivered"; "Send again" sends it once the channel is open', () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const view = t.view(`session-${P}`);
    act(() => {
      t.channel.readyState = 'closed';
      t.features.hooks.transportChanged();
      t.features.chatInput.value = 'lost';
      t.features.chat.submit();
    });
    const line = view.querySelector('.chat-line') as HTMLElement;
    expect(line.getAttribute('data-delivery')).toBe('failed');
    expect(line.querySelector('.chat-time')?.textContent).toBe('Not deliveredSend again');
    t.channel.readyState = 'open';
    act(() => t.button(line, 'Send again').click());
    expect(t.channel.sent).toEqual(['{"type":"chat","text":"lost"}']);
    expect([...view.querySelectorAll('.chat-line')].map((l) => l.getAttribute('data-delivery'))).toEqual(['sent']);
  });

  it('follows the conversation at the bottom; scrolled up, it shows "New messages" instead', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const list = t.view(`session-${P}`).querySelector<HTMLElement>('.chat-list')!;
    let height = 1000;
    Object.defineProperty(list, 'scrollHeight', { get: () => height, configurable: true });
    Object.defineProperty(list, 'clientHeight', { get: () => 200, configurable: true });
    const marker = () => t.view(`session-${P}`).querySelector<HTMLButtonElement>('[data-testid="chat-new-messages"]');
    /** The user scrolls the list. */
    const scrollTo = (top: number) =>
      act(() => {
        list.scrollTop = top;
        list.dispatchEvent(new Event('scroll'));
      });
    await t.frame(P, '{"type":"chat","text":"one"}');
    expect(list.scrollTop).toBe(1000);
    expect(marker()).toBeNull();
    // The user scrolls up to read: a new line leaves the list where it is.
    scrollTo(300);
    height = 1100;
    await t.frame(P, '{"type":"chat","text":"two"}');
    expect(list.scrollTop).toBe(300);
    expect(marker()?.textContent).toBe('New messages ↓');
    act(() => marker()!.click());
    expect(list.scrollTop).toBe(1100);
    expect(marker()).toBeNull();
    // An own line always comes into view.
    scrollTo(0);
    height = 1200;
    act(() => {
      t.features.chatInput.value = 'mine';
      t.features.chat.submit();
    });
    expect(list.scrollTop).toBe(1200);
  });

  it('draws only the newest lines while following; scrolled to the top, the earlier ones without moving the reader', async () => {
    const t = setup();
    const earlier = Array.from({ length: 150 }, (_, i) => ({ sender: P, text: `line ${i}`, time: '', timestamp: T0 + i }));
    t.open({ ...makeOutgoingTab(P, now), messages: earlier });
    const view = t.view(`session-${P}`);
    const list = view.querySelector<HTMLElement>('.chat-list')!;
    const drawn = () => [...view.querySelectorAll('.chat-bubble')].map((b) => b.textContent);
    // Every drawn line is 10 px high.
    Object.defineProperty(list, 'scrollHeight', { get: () => drawn().length * 10, configurable: true });
    Object.defineProperty(list, 'clientHeight', { get: () => 200, configurable: true });
    const scrollTo = (top: number) =>
      act(() => {
        list.scrollTop = top;
        list.dispatchEvent(new Event('scroll'));
      });
    expect(drawn()).toHaveLength(DRAWN_LINES);
    expect(drawn()[0]).toBe('line 50');
    await t.frame(P, '{"type":"chat","text":"new 1"}');
    expect(drawn()).toHaveLength(DRAWN_LINES);
    expect(drawn().at(-1)).toBe('new 1');

    // Scrolled up, arriving lines take nothing away above the reader.
    scrollTo(500);
    await t.frame(P, '{"type":"chat","text":"new 2"}');
    expect(drawn()[0]).toBe('line 51');
    expect(drawn()).toHaveLength(DRAWN_LINES + 1);
    // Near the top, the earlier lines are drawn above and the reader's line stays put.
    scrollTo(50);
    expect(drawn()[0]).toBe('line 0');
    expect(list.scrollTop).toBe(50 + 51 * 10);
    scrollTo(0);
    expect(drawn()).toHaveLength(152);

    // The user's own line brings the list back to the newest lines.
    act(() => {
      t.features.chatInput.value = 'mine';
      t.features.chat.submit();
    });
    expect(drawn()).toHaveLength(DRAWN_LINES);
    expect(drawn().at(-1)).toBe('mine');
    expect(list.scrollTop).toBe(DRAWN_LINES * 10);
  });

  it('counts the partner lines a background tab received until it comes to the front', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeIncomingTab(Q, now));
    const pTab = `session-${P}`;
    await t.frame(P, '{"type":"chat","text":"a"}');
    now += 1;
    await t.frame(P, '{"type":"chat","text":"b"}');
    expect(t.features.unread(pTab)).toBe(2);
    expect(t.features.unread(`incoming-${Q}`)).toBe(0);
    act(() => t.tabs.activate(pTab));
    expect(t.features.unread(pTab)).toBe(0);
    act(() => t.tabs.activate(`incoming-${Q}`));
    expect(t.features.unread(pTab)).toBe(0);
    now += 1;
    await t.frame(P, '{"type":"chat","text":"c"}');
    expect(t.features.unread(pTab)).toBe(1);
  });

  it('one input text for every session tab; blanks disable send; submit sends and clears it', () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeIncomingTab(Q, now));
    const boxes = [...root.querySelectorAll<HTMLInputElement>('.chat-input')];
    expect(boxes).toHaveLength(2);
    expect(boxes[0]!.placeholder).toBe('Type a secure message...');
    const sendButtons = () => [...root.querySelectorAll<HTMLButtonElement>('.chat-send')];
    act(() => {
      boxes[1]!.value = '   ';
      boxes[1]!.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(boxes[0]!.value).toBe('   ');
    expect(sendButtons().every((b) => b.disabled)).toBe(true);
    act(() => {
      boxes[1]!.value = ' hello ';
      boxes[1]!.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(boxes[0]!.value).toBe(' hello ');
    expect(sendButtons().every((b) => !b.disabled)).toBe(true);
    act(() => t.tabs.activate(`session-${P}`));
    act(() => sendButtons()[0]!.click());
    expect(t.channel.sent).toEqual(['{"type":"chat","text":" hello "}']);
    expect(boxes.map((b) => b.value)).toEqual(['', '']);
    const own = t.view(`session-${P}`).querySelector('.chat-line.own .chat-bubble');
    expect(own?.textContent).toBe(' hello ');
    expect(t.view(`incoming-${Q}`).querySelector('.chat-line')).toBeNull();
  });

  it('the voice row follows the microphone flag', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    const view = t.view(`session-${P}`);
    expect(view.querySelector('.voice-text')?.textContent).toBe('Voice Chat: Muted/Inactive');
    await act(async () => t.button(view, 'Talk').click());
    await flush();
    expect(view.querySelector('.voice-text')?.textContent).toBe('Voice Chat: Active');
    expect(view.querySelector('.voice-dot.on')).not.toBeNull();
    await act(async () => t.button(view, 'Mute').click());
    expect(view.querySelector('.voice-text')?.textContent).toBe('Voice Chat: Muted/Inactive');
  });

  it('hides to a narrow strip that shows it again, for every session tab, the typed text kept', () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeOutgoingTab(Q, now));
    act(() => {
      t.features.chatInput.value = 'half a line';
    });
    act(() => t.view(`session-${Q}`).querySelector<HTMLButtonElement>('[aria-label="Hide Chat"]')!.click());
    expect(root.querySelectorAll('[data-testid="chat-panel"]')).toHaveLength(0);
    expect(root.querySelectorAll('[aria-label="Show Chat"]')).toHaveLength(2);
    act(() => t.view(`session-${P}`).querySelector<HTMLButtonElement>('[aria-label="Show Chat"]')!.click());
    expect(root.querySelectorAll('[data-testid="chat-panel"]')).toHaveLength(2);
    expect(t.view(`session-${P}`).querySelector<HTMLInputElement>('.chat-input')!.value).toBe('half a line');
  });

  it('a file chosen with the Send File control goes to the tab', () => {
    const send = vi.fn();
    const t = setup({
      files: { ...idleFiles(), send },
    });
    t.open(makeOutgoingTab(P, now));
    const attach = () => root.querySelector('.chat-attach') as HTMLButtonElement;
    expect(attach().title).toBe('Send File');
    expect(attach().disabled).toBe(false);
    const input = root.querySelector('input[type="file"]') as HTMLInputElement;
    const file = new File(['abc'], 'a.txt');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    act(() => void input.dispatchEvent(new Event('change', { bubbles: true })));
    expect(send).toHaveBeenCalledWith(`session-${P}`, file);
  });

  it('files dropped on the session view are sent like the paperclip\'s; a drag of text is left alone', () => {
    const send = vi.fn();
    const t = setup({
      files: { ...idleFiles(), send },
    });
    t.open(makeOutgoingTab(P, now));
    const target = t.view(`session-${P}`).querySelector('[data-testid="session-lobby"]')!;
    const drag = (type: string, types: string[], files: File[] = []) => {
      const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
      Object.defineProperty(event, 'dataTransfer', { value: { types, files, dropEffect: 'none' } });
      act(() => void target.dispatchEvent(event));
      return event;
    };
    const files = [new File(['a'], 'one.txt'), new File(['b'], 'two.txt')];
    expect(drag('dragover', ['Files']).defaultPrevented).toBe(true);
    expect(t.view(`session-${P}`).querySelector('.session-drop')?.textContent).toBe('Drop to send');
    drag('drop', ['Files'], files);
    expect(send.mock.calls).toEqual([
      [`session-${P}`, files[0]],
      [`session-${P}`, files[1]],
    ]);
    expect(t.view(`session-${P}`).querySelector('.session-drop')).toBeNull();
    expect(drag('dragover', ['text/plain']).defaultPrevented).toBe(false);
    drag('drop', ['text/plain']);
    expect(send).toHaveBeenCalledTimes(2);
  });
});

describe('Record button', () => {
  it('calls start, then stop while the partner is recorded', async () => {
    const flags = signal(new Set<string>());
    const controls: RecordingControls = {
      isRecording: (partner) => flags.value.has(partner),
      start: vi.fn((partner: string) => void (flags.value = new Set([...flags.value, partner]))),
      stop: vi.fn(() => void (flags.value = new Set())),
      clearPartner: () => undefined,
    };
    const t = setup({ recording: controls });
    t.open(makeOutgoingTab(P, now));
    t.addStream(P);
    act(() => t.button(root, 'Record').click());
    expect(controls.start).toHaveBeenCalledWith(P);
    const stop = t.button(root, 'Stop Recording');
    expect(stop.classList.contains('recording')).toBe(true);
    act(() => stop.click());
    expect(controls.stop).toHaveBeenCalledWith(P);
    expect(t.button(root, 'Record')).toBeDefined();
  });
});

describe('overlays', () => {
  it('the control request dialog names the partner; Deny closes it, Accept starts the share', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    await t.frame(P, '{"type":"system","action":"request-control"}');
    const dialog = () => root.querySelector('[role="alertdialog"]');
    expect(dialog()?.querySelector('h2')?.textContent).toBe('Control Request');
    expect(dialog()?.querySelector('p')?.textContent).toBe(`Partner ${formatDeviceAddress(P)} wants to view and control your computer.`);
    expect(document.activeElement?.textContent).toBe('Deny');
    act(() => t.button(dialog()!, 'Deny').click());
    expect(dialog()).toBeNull();
    expect(t.channel.sent).toEqual(['{"type":"system","action":"deny-control"}']);
    await t.frame(P, '{"type":"system","action":"request-control"}');
    await act(async () => t.button(dialog()!, 'Accept').click());
    await flush();
    expect(dialog()).toBeNull();
    expect(t.view(`session-${P}`).querySelector('[data-testid="session-host"]')).not.toBeNull();
  });

  it('Accept pressed as another request replaces the shown one grants nobody; the new one opens with the focus on Deny', async () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeOutgoingTab(Q, now));
    await t.frame(P, '{"type":"system","action":"request-control"}');
    const dialog = () => root.querySelector('[role="alertdialog"]');
    const accept = t.button(dialog()!, 'Accept');
    accept.focus();
    await act(async () => {
      t.features.hooks.controlFrame(Q, '{"type":"system","action":"request-control"}');
      accept.click(); // the dialog still shows P
    });
    await flush();
    expect(dialog()?.querySelector('p')?.textContent).toBe(`Partner ${formatDeviceAddress(Q)} wants to view and control your computer.`);
    expect(document.activeElement?.textContent).toBe('Deny');
    expect([t.features.sharing.roleOf(P), t.features.sharing.roleOf(Q)]).toEqual(['none', 'none']);
    expect(t.pcs.size).toBe(0);
  });

  it('one hidden audio element per session tab whose partner sends media', () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.open(makeIncomingTab(P, now));
    t.open(makeOutgoingTab(Q, now));
    const media = t.addStream(P);
    const audios = [...root.querySelectorAll<HTMLAudioElement>('.partner-audio audio')];
    expect(audios.map((a) => a.dataset.partner)).toEqual([P, P]);
    expect(audios.every((a) => a.srcObject === media)).toBe(true);
    act(() => t.tabs.removePartnerTabs(P));
    expect(root.querySelectorAll('.partner-audio audio')).toHaveLength(0);
  });

  it('a partner whose tabs were removed starts in the lobby next time', () => {
    const t = setup();
    t.open(makeOutgoingTab(P, now));
    t.addStream(P);
    act(() => t.tabs.removePartnerTabs(P));
    expect(t.received.has(P)).toBe(false);
    t.open(makeOutgoingTab(P, now));
    act(() => undefined);
    expect(t.view(`session-${P}`).querySelector('[data-testid="session-lobby"]')).not.toBeNull();
  });
});
