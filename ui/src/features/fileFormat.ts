// The wire form of a file on the "file-transfer" data channel, and the small rules
// around a file's name and size.
//
// A transfer is one text frame that announces the file, the file's bytes in binary
// frames of 16384 bytes (the last one holds the rest; an empty file has none), and
// one text frame that ends it. No frame carries an id, an offset or a checksum: the
// channel is ordered and reliable, and there is one transfer at a time per partner
// and direction.

export const FILE_SLICE_BYTES = 16_384;

export interface FileStart {
  type: 'file-start';
  name: string;
  size: number;
  fileType: string;
}

/** The start frame: keys in the order `type`, `name`, `size`, `fileType`. */
export function fileStartFrame(name: string, size: number, fileType: string): string {
  const frame: FileStart = { type: 'file-start', name, size, fileType };
  return JSON.stringify(frame);
}

/** The end frame. */
export const FILE_END_FRAME = JSON.stringify({ type: 'file-end' });

/** The [start, end) byte ranges of a file's slices, in order. */
export function* sliceRanges(size: number, sliceBytes: number = FILE_SLICE_BYTES): Generator<[number, number]> {
  for (let offset = 0; offset < size; offset += sliceBytes) yield [offset, Math.min(offset + sliceBytes, size)];
}

export type FileTextFrame = FileStart | { type: 'file-end' };

/**
 * Reads a text frame of the file channel. Anything that is not JSON, or JSON of
 * another type, yields null. Fields of a start frame that have the wrong kind are
 * taken as empty: the frame still starts a transfer, as its type says.
 */
export function parseFileTextFrame(text: string): FileTextFrame | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const frame = value as Record<string, unknown>;
  if (frame.type === 'file-end') return { type: 'file-end' };
  if (frame.type !== 'file-start') return null;
  return {
    type: 'file-start',
    name: typeof frame.name === 'string' ? frame.name : '',
    size: typeof frame.size === 'number' && Number.isFinite(frame.size) && frame.size >= 0 ? frame.size : 0,
    fileType: typeof frame.fileType === 'string' ? frame.fileType : '',
  };
}

export function isImageType(type: string | undefined): boolean {
  return typeof type === 'string' && type.startsWith('image/');
}

const MIB = 1_048_576;

/**
 * A file size as the chat shows it: above 1048576 bytes in MB with one decimal
 * (halves rounded up), otherwise in whole KB (rounded to the nearest). A missing
 * size counts as 0.
 */
export function formatFileSize(bytes: number | undefined): string {
  const size = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  // Dividing by a power of two is exact, so a half is a true half and rounds up.
  if (size > MIB) return `${(Math.round((size * 10) / MIB) / 10).toFixed(1)} MB`;
  return `${Math.round(size / 1024)} KB`;
}

// Characters that no file system should get from a partner: path separators and the
// characters Windows refuses, control characters, and the direction overrides that
// make "gpj.exe" read as "exe.jpg".
// eslint-disable-next-line no-control-regex
const UNSAFE_CHARACTERS = /[\u0000-\u001f\u007f<>:"/\\|?*]/g;
const DIRECTION_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const RESERVED_WINDOWS_NAMES = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
const MAX_NAME_CHARACTERS = 200;

/**
 * The name offered when a file is saved. A partner's file name is only ever shown
 * and used as this suggestion: it never becomes a path. Separators and unsafe
 * characters become "_", leading dots and trailing dots and blanks go, a Windows
 * device name gets a "_" in front, and an overlong name is cut before its extension.
 * An empty result is "file".
 */
export function downloadName(name: string | undefined): string {
  let safe = (typeof name === 'string' ? name : '')
    .replace(DIRECTION_CONTROLS, '')
    .replace(UNSAFE_CHARACTERS, '_')
    .trim()
    .replace(/^\.+/, '')
    .replace(/[. ]+$/, '');
  if (RESERVED_WINDOWS_NAMES.test(safe)) safe = `_${safe}`;
  const characters = Array.from(safe);
  if (characters.length > MAX_NAME_CHARACTERS) {
    const dot = safe.lastIndexOf('.');
    const extension = dot > 0 ? Array.from(safe.slice(dot)) : [];
    const keep = extension.length > 0 && extension.length < 20 ? extension : [];
    safe = characters.slice(0, MAX_NAME_CHARACTERS - keep.length).join('') + keep.join('');
  }
  return safe.length > 0 ? safe : 'file';
}
