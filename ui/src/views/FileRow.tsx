// The chat bubble of a file notice: the picture for an image, otherwise a paperclip
// with the name and size, and under either the "Save to System" button. The notice's
// text is not shown here (a recording's chat log shows it).

import { Download, Paperclip } from 'lucide-preact';
import type { ChatMessage } from '../session/tabs';
import { formatFileSize } from '../features/fileFormat';
import './files-recording.css';

export const FILE_ROW_TEXTS = {
  save: 'Save to System',
} as const;

export function FileRow({ line, onSave }: { line: ChatMessage; onSave(line: ChatMessage): void }) {
  const name = line.fileName ?? '';
  return (
    <div class="file-row" data-testid="file-row">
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
      <button type="button" class="file-save" onClick={() => onSave(line)}>
        <Download size={14} />
        {FILE_ROW_TEXTS.save}
      </button>
    </div>
  );
}
