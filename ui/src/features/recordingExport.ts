// "Save to System" for a recording: the video as a WebM file and its chat log beside it
// as a text file, both through the platform's downloads (the native shell asks where,
// once, and puts the chat log next to the video).

import type { ChatMessage } from '../session/tabs';
import { formatDeviceAddress } from '../shell/identity';
import type { Timers } from '../shell/timers';
import { saveFile, type SaveDocument } from './fileTransfer';
import type { Recording } from './recordingsDb';

/** How long a download's object URL lives: long enough for the save dialog's answer. */
export const EXPORT_URL_LIFETIME_MS = 10 * 60_000;

const two = (n: number) => String(n).padStart(2, '0');

/** "Orvanta recording 123 456 789 2026-12-16 04-15" in local time (no characters a file system refuses). */
export function exportBaseName(record: Pick<Recording, 'partnerId' | 'startTimestamp'>): string {
  const at = new Date(record.startTimestamp);
  const day = `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  return `Orvanta recording ${formatDeviceAddress(record.partnerId)} ${day} ${two(at.getHours())}-${two(at.getMinutes())}`;
}

/** The chat log's file name beside the video's. */
export const chatLogName = (base: string) => `${base} chat.txt`;

/** Where a line falls in the recording, as [-]m:ss from its start. */
function offset(line: ChatMessage, startTimestamp: number): string {
  const seconds = Math.round((line.timestamp - startTimestamp) / 1000);
  const sign = seconds < 0 ? '-' : '';
  const whole = Math.abs(seconds);
  return `${sign}${Math.floor(whole / 60)}:${two(whole % 60)}`;
}

/** The chat log as plain text: a heading, then one line per message with its place in the video. */
export function chatLogText(record: Pick<Recording, 'partnerId' | 'startTimestamp' | 'endTimestamp' | 'chatLogs'>): string {
  const heading = [
    `Chat with partner ${formatDeviceAddress(record.partnerId)}`,
    `Recorded ${new Date(record.startTimestamp).toLocaleString()} to ${new Date(record.endTimestamp).toLocaleString()}`,
    '',
  ];
  const lines = record.chatLogs.map((line) => {
    const who = line.sender === 'me' ? 'Me' : 'Partner';
    const text = line.fileName !== undefined ? `[file] ${line.fileName}` : line.text;
    return `[${offset(line, record.startTimestamp)}] ${line.time} ${who}: ${text}`;
  });
  return [...heading, ...(lines.length > 0 ? lines : ['No messages recorded in this session.']), ''].join('\r\n');
}

export interface ExportDeps {
  doc: SaveDocument;
  createObjectUrl(blob: Blob): string;
  revokeObjectUrl(url: string): void;
  timers: Pick<Timers, 'setTimeout'>;
}

/** Saves the video, then its chat log, each through a download link. */
export function exportRecording(record: Recording, deps: ExportDeps): void {
  const base = exportBaseName(record);
  const files: [Blob, string][] = [
    [record.videoBlob, `${base}.webm`],
    [new Blob([chatLogText(record)], { type: 'text/plain;charset=utf-8' }), chatLogName(base)],
  ];
  for (const [blob, name] of files) {
    const url = deps.createObjectUrl(blob);
    saveFile({ fileUrl: url, fileName: name }, deps.doc);
    deps.timers.setTimeout(() => deps.revokeObjectUrl(url), EXPORT_URL_LIFETIME_MS);
  }
}
