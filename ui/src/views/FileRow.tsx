// The chat bubble of a file notice: the picture for an image, otherwise a paperclip
// with the name and size, and under either the "Save to System" button. The notice's
// text is not shown here (a recording's chat log shows it).

import { CheckCircle, Download, Paperclip, X } from 'lucide-preact';
import type { ChatMessage } from '../session/tabs';
import { displayFileName, formatFileSize } from '../features/fileFormat';
import type { TransferProgress } from '../features/fileTransfer';
import type { FileControls } from '../features/sessionFeatures';
import './files-recording.css';

export const FILE_ROW_TEXTS = {
  save: 'Save to System',
  verified: 'Verified',
  verifiedTitle: 'The SHA-256 of the bytes received matches the sender\'s',
  cancel: 'Cancel',
  queued: 'Queued',
  connecting: 'connecting…',
  of: ' of ',
  left: ' left',
} as const;

export function FileRow({ line, onSave }: { line: ChatMessage; onSave(line: ChatMessage): void }) {
  const name = displayFileName(line.fileName);
  return (
    <div class="file-row" data-testid="file-row" data-integrity={line.integrity ?? 'unchecked'}>
      {line.isImage ? (
        <img class="file-preview" src={line.fileUrl} alt={name} />
      ) : (
        <div class="file-info">
          <Paperclip size={16} class="file-clip" />
          <div class="file-text">
            <div class="file-name" title={name}>
              {name}
            </div>
            <div class="file-size">{formatFileSize(line.fileSize)}</div>
          </div>
        </div>
      )}
      {line.integrity === 'verified' && (
        <div class="file-verified" title={FILE_ROW_TEXTS.verifiedTitle}>
          <CheckCircle size={12} />
          {FILE_ROW_TEXTS.verified}
        </div>
      )}
      <button type="button" class="file-save" onClick={() => onSave(line)}>
        <Download size={14} />
        {FILE_ROW_TEXTS.save}
      </button>
    </div>
  );
}

/** "1 min 5 s", "12 s". */
export function formatDuration(seconds: number): string {
  const whole = Math.max(0, Math.ceil(seconds));
  if (whole < 60) return `${whole} s`;
  if (whole < 3600) return `${Math.floor(whole / 60)} min ${whole % 60} s`;
  return `${Math.floor(whole / 3600)} h ${Math.floor((whole % 3600) / 60)} min`;
}

/** What a progress row says: bytes so far, the rate and the time left. */
export function describeProgress(progress: TransferProgress, now: number): string {
  if (progress.state === 'queued') return FILE_ROW_TEXTS.queued;
  if (progress.state === 'connecting') return FILE_ROW_TEXTS.connecting;
  const moved = `${formatFileSize(progress.bytes)}${FILE_ROW_TEXTS.of}${formatFileSize(progress.size)}`;
  const seconds = progress.startedAt === null ? 0 : (now - progress.startedAt) / 1000;
  if (seconds <= 0 || progress.bytes === 0) return moved;
  const rate = progress.bytes / seconds;
  const left = (progress.size - progress.bytes) / rate;
  return `${moved} · ${formatFileSize(rate)}/s · ${formatDuration(left)}${FILE_ROW_TEXTS.left}`;
}

/** The bubble of a file on its way: name, a progress bar with its figures, and Cancel. */
export function TransferRow({ line, files, now }: { line: ChatMessage; files: FileControls; now(): number }) {
  const progress = line.transferId ? files.progress.value.get(line.transferId) : undefined;
  const fraction = progress && progress.size > 0 ? Math.min(1, progress.bytes / progress.size) : 0;
  return (
    <div class="file-row transfer" data-testid="transfer-row" data-state={progress?.state ?? 'done'}>
      <div class="file-info">
        <Paperclip size={16} class="file-clip" />
        <div class="file-text">
          <div class="file-name" title={displayFileName(line.fileName)}>
            {displayFileName(line.fileName)}
          </div>
          <div class="file-size" data-testid="transfer-figures">
            {progress ? describeProgress(progress, now()) : formatFileSize(line.fileSize)}
          </div>
        </div>
      </div>
      <div
        class="transfer-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={progress?.size ?? 0}
        aria-valuenow={progress?.bytes ?? 0}
      >
        <div class="transfer-fill" style={{ transform: `scaleX(${fraction.toFixed(3)})` }} />
      </div>
      {progress && (
        <button type="button" class="file-cancel" onClick={() => files.cancel(line.transferId!)}>
          <X size={14} />
          {FILE_ROW_TEXTS.cancel}
        </button>
      )}
    </div>
  );
}
