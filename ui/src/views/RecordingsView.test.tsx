// @vitest-environment jsdom
import { signal } from '@preact/signals';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { ChatMessage } from '../session/tabs';
import { FileRow, FILE_ROW_TEXTS } from './FileRow';
import { saveFile } from '../features/fileTransfer';
import type { Recording, RecordingsStore } from '../features/recordingsDb';
import { createRecordingsLibrary } from '../features/recordingsLibrary';
import { RECORDINGS_TEXTS, RecordingsView } from './RecordingsView';

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) render(null, root);
  root?.remove();
  root = null;
});

function mount(node: preact.ComponentChild) {
  root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(node, root!));
  return root;
}

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

const line = (sender: string, text: string, timestamp: number): ChatMessage => ({ sender, text, time: '', timestamp });

function library(rows: Recording[]) {
  let stored = [...rows];
  const store: RecordingsStore = {
    add: async () => ({ stored: true }),
    getAll: async () => [...stored],
    delete: async (id) => {
      stored = stored.filter((r) => r.id !== id);
      return true;
    },
  };
  const revoked: string[] = [];
  const exported: number[] = [];
  const lib = createRecordingsLibrary({
    store,
    createObjectUrl: () => 'blob:video/1',
    revokeObjectUrl: (url) => revoked.push(url),
    activeTabId: signal('recordings'),
    exportRecording: (record) => exported.push(record.id),
  });
  return { lib, revoked, exported };
}

const record = (id: number, date: number, chatLogs: ChatMessage[] = [], bytes = 1): Recording => ({
  id,
  date,
  partnerId: String(100000000 + id),
  startTimestamp: 50_000,
  endTimestamp: 125_000,
  duration: 75,
  videoBlob: new Blob([new Uint8Array(bytes)], { type: 'video/webm' }),
  chatLogs,
});

describe('the recordings view', () => {
  it('shows the empty state when nothing is stored', async () => {
    const { lib } = library([]);
    const el = mount(<RecordingsView library={lib} />);
    await act(() => lib.refresh());
    expect(el.textContent).toContain(RECORDINGS_TEXTS.heading);
    expect(el.textContent).toContain(RECORDINGS_TEXTS.subtitle);
    expect(el.querySelector('[data-testid="recordings-empty"]')?.textContent).toContain(RECORDINGS_TEXTS.emptyTitle);
  });

  it('lists cards newest first with partner, seconds and size, and the space they use', async () => {
    const { lib } = library([record(1, 1_000, [], 3 * 1_048_576 + 1), record(2, 5_000, [], 512 * 1024)]);
    const el = mount(<RecordingsView library={lib} />);
    await act(() => lib.refresh());
    const cards = [...el.querySelectorAll('[data-testid="recording-card"]')];
    expect(cards.map((c) => c.querySelector('.recording-item-title')?.textContent)).toEqual(['Partner 100 000 002', 'Partner 100 000 001']);
    expect(cards[0]!.querySelector('.recording-item-meta')?.textContent).toMatch(/ • 75s$/);
    expect(cards.map((c) => c.querySelector('.recording-item-size')?.textContent)).toEqual(['512 KB', '3.0 MB']);
    expect(el.querySelector('[data-testid="recordings-usage"]')?.textContent).toBe('2 recordings • 3.5 MB used');
    expect(cards[0]!.querySelector('.recording-delete')?.getAttribute('title')).toBe(RECORDINGS_TEXTS.delete);
  });

  it('deletes only after the person confirms; the last deletion shows the empty state', async () => {
    const { lib } = library([record(1, 1_000), record(2, 5_000)]);
    const el = mount(<RecordingsView library={lib} />);
    await act(() => lib.refresh());
    const ids = () => [...el.querySelectorAll<HTMLElement>('[data-testid="recording-card"]')].map((c) => c.dataset.recordingId);
    const answer = async (id: string, text: string) => {
      await act(async () => el.querySelector<HTMLButtonElement>(`[data-recording-id="${id}"] .recording-delete`)!.click());
      expect(el.querySelector('#delete-recording-message')?.textContent).toContain(`partner 100 000 00${id}`);
      const button = [...el.querySelectorAll<HTMLButtonElement>('.dialog-card button')].find((b) => b.textContent === text)!;
      await act(async () => button.click());
      await flush();
      expect(el.querySelector('.dialog-card')).toBeNull();
    };
    await answer('2', RECORDINGS_TEXTS.cancel);
    expect(ids()).toEqual(['2', '1']);
    await answer('2', RECORDINGS_TEXTS.confirm);
    expect(ids()).toEqual(['1']);
    await answer('1', RECORDINGS_TEXTS.confirm);
    expect(el.querySelector('[data-testid="recording-card"]')).toBeNull();
    expect(el.querySelector('[data-testid="recordings-empty"]')).not.toBeNull();
    expect(el.querySelector('[data-testid="recordings-usage"]')).toBeNull();
  });

  it('"Save to System" on a card and in the playback exports that recording', async () => {
    const { lib, exported } = library([record(1, 1_000), record(2, 5_000)]);
    const el = mount(<RecordingsView library={lib} />);
    await act(() => lib.refresh());
    await act(async () => el.querySelector<HTMLButtonElement>('[data-recording-id="1"] .recording-save')!.click());
    expect(exported).toEqual([1]);
    await act(async () => el.querySelector<HTMLButtonElement>('[data-recording-id="2"] .recording-play')!.click());
    const save = el.querySelector<HTMLButtonElement>('.recording-playback-top .recording-save')!;
    expect(save.textContent).toBe(RECORDINGS_TEXTS.save);
    await act(async () => save.click());
    expect(exported).toEqual([1, 2]);
  });

  it('plays a recording with the chat lines appearing as the playback passes their times', async () => {
    const logs = [line('me', 'hello before', 40_000), line('remote', 'at ten', 60_000), line('me', 'at thirty', 80_000)];
    const { lib, revoked } = library([record(3, 9_000, logs)]);
    const el = mount(<RecordingsView library={lib} />);
    await act(() => lib.refresh());
    await act(async () => el.querySelector<HTMLButtonElement>('.recording-play')!.click());
    const video = el.querySelector<HTMLVideoElement>('[data-testid="recording-video"]')!;
    expect(video.getAttribute('src')).toBe('blob:video/1');
    expect(video.controls).toBe(true);
    expect(el.textContent).toContain(`${RECORDINGS_TEXTS.recordedWith}100 000 003${RECORDINGS_TEXTS.on}`);
    const shown = () =>
      [...el.querySelectorAll('[data-testid="chat-log-line"]')].map((n) => [
        n.querySelector('.chat-log-label')?.textContent,
        n.querySelector('.chat-log-text')?.textContent,
      ]);
    expect(shown()).toEqual([['Me:', 'hello before']]);
    const seek = async (seconds: number) => {
      Object.defineProperty(video, 'currentTime', { value: seconds, configurable: true });
      await act(async () => {
        video.dispatchEvent(new Event('timeupdate'));
      });
    };
    await seek(10);
    expect(shown()).toEqual([
      ['Me:', 'hello before'],
      ['Partner:', 'at ten'],
    ]);
    await seek(31);
    expect(shown()).toHaveLength(3);
    await seek(2);
    expect(shown()).toHaveLength(1);

    await act(async () => el.querySelector<HTMLButtonElement>('.recording-back')!.click());
    expect(revoked).toEqual(['blob:video/1']);
    expect(el.querySelector('[data-testid="recording-card"]')).not.toBeNull();
  });

  it('says so when a recording has no chat', async () => {
    const { lib } = library([record(4, 1)]);
    const el = mount(<RecordingsView library={lib} />);
    await act(() => lib.refresh());
    await act(async () => el.querySelector<HTMLButtonElement>('.recording-play')!.click());
    expect(el.querySelector('[data-testid="chat-log-overlay"]')?.textContent).toBe(
      RECORDINGS_TEXTS.chatHeading + RECORDINGS_TEXTS.noMessages,
    );
  });
});

describe('the file row', () => {
  it.each([
    [{ fileName: 'notes.txt', fileSize: 1_048_577, isImage: false }, 'notes.txt', '1.0 MB'],
    [{ fileName: 'empty.bin', fileSize: 0, isImage: false }, 'empty.bin', '0 KB'],
    [{ fileName: 'old.bin', isImage: false }, 'old.bin', '0 KB'],
  ])('shows a file with its name and size: %j', (fields, name, size) => {
    const el = mount(<FileRow line={{ ...line('me', 'Sent file: x', 1), fileUrl: 'blob:f/1', ...fields }} onSave={() => undefined} />);
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('.file-name')?.textContent).toBe(name);
    expect(el.querySelector('.file-size')?.textContent).toBe(size);
    expect(el.textContent).not.toContain('Sent file');
  });

  it('shows an image as a preview with its name as alternative text, and saves through a download link', async () => {
    const saved: string[] = [];
    const target = {
      createElement: (tag: 'a') => {
        const link = document.createElement(tag);
        link.click = () => saved.push(`${link.getAttribute('href')} as ${link.download}`);
        return link;
      },
      body: document.body,
    };
    const notice = { ...line('remote', 'File received: <b>.png', 1), fileUrl: 'blob:f/2', fileName: '../<b>.png', fileSize: 10, isImage: true };
    const el = mount(<FileRow line={notice} onSave={(l) => saveFile(l, target)} />);
    const img = el.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('blob:f/2');
    expect(img.getAttribute('alt')).toBe('../<b>.png');
    expect(el.querySelector('b')).toBeNull();
    const button = el.querySelector<HTMLButtonElement>('.file-save')!;
    expect(button.textContent).toBe(FILE_ROW_TEXTS.save);
    await act(async () => button.click());
    expect(saved).toEqual(['blob:f/2 as __b_.png']);
    expect(document.querySelectorAll('a[download]')).toHaveLength(0);
  });
});
