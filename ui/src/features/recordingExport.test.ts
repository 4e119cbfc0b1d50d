import { describe, expect, it } from 'vitest';
import type { SaveDocument } from './fileTransfer';
import { EXPORT_URL_LIFETIME_MS, chatLogText, exportBaseName, exportRecording } from './recordingExport';
import type { Recording } from './recordingsDb';

const start = new Date(2026, 11, 16, 4, 5, 9).getTime();
const recording: Recording = {
  id: 3,
  partnerId: '123456789',
  date: start + 80_000,
  startTimestamp: start,
  endTimestamp: start + 75_000,
  duration: 75,
  videoBlob: new Blob(['video'], { type: 'video/webm' }),
  chatLogs: [
    { sender: 'remote', text: 'before', time: '04:04', timestamp: start - 65_000 },
    { sender: 'me', text: 'during: "quoted" <b>', time: '04:06', timestamp: start + 61_400 },
    { sender: 'remote', text: '', time: '04:06', timestamp: start + 62_000, fileName: 'plan.pdf', fileSize: 10, isImage: false },
  ],
};

/** A document whose download links are recorded instead of followed. */
function fakeDocument() {
  const clicks: { href: string; download: string }[] = [];
  const doc: SaveDocument = {
    createElement: () => {
      const link = { href: '', download: '', rel: '', style: {}, click: () => clicks.push({ href: link.href, download: link.download }), remove: () => undefined };
      return link as unknown as HTMLAnchorElement;
    },
    body: { appendChild: () => undefined },
  };
  return { doc, clicks };
}

describe('exporting a recording', () => {
  it('names the files after the partner and the local start time', () => {
    expect(exportBaseName(recording)).toBe('Orvanta recording 123 456 789 2026-12-16 04-05');
  });

  it('writes the chat log as text with each line\'s place in the video, files by name', () => {
    const lines = chatLogText(recording).split('\r\n');
    expect(lines[0]).toBe('Chat with partner 123 456 789');
    expect(lines.slice(3)).toEqual(['[-1:05] 04:04 Partner: before', '[1:01] 04:06 Me: during: "quoted" <b>', '[1:02] 04:06 Partner: [file] plan.pdf', '']);
    expect(chatLogText({ ...recording, chatLogs: [] }).split('\r\n')[3]).toBe('No messages recorded in this session.');
  });

  it('saves the video and then the chat log beside it, and gives their URLs back later', async () => {
    const { doc, clicks } = fakeDocument();
    const blobs: Blob[] = [];
    const revoked: string[] = [];
    const timers: [() => void, number][] = [];
    exportRecording(recording, {
      doc,
      createObjectUrl: (blob) => `blob:${blobs.push(blob)}`,
      revokeObjectUrl: (url) => revoked.push(url),
      timers: { setTimeout: (callback, ms) => timers.push([callback, ms]) },
    });
    expect(clicks).toEqual([
      { href: 'blob:1', download: 'Orvanta recording 123 456 789 2026-12-16 04-05.webm' },
      { href: 'blob:2', download: 'Orvanta recording 123 456 789 2026-12-16 04-05 chat.txt' },
    ]);
    expect(blobs[0]).toBe(recording.videoBlob);
    expect(await blobs[1]!.text()).toBe(chatLogText(recording));
    expect(revoked).toEqual([]);
    expect(timers.map(([, ms]) => ms)).toEqual([EXPORT_URL_LIFETIME_MS, EXPORT_URL_LIFETIME_MS]);
    for (const [callback] of timers) callback();
    expect(revoked).toEqual(['blob:1', 'blob:2']);
  });
});
