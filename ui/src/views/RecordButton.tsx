// The Record / Stop Recording button of the host panel and the viewer toolbar.

import { Video } from 'lucide-preact';
import type { SessionFeatures } from '../features/sessionFeatures';

export const RECORD_TEXTS = {
  record: 'Record',
  stopRecording: 'Stop Recording',
} as const;

export function RecordButton({ partner, features }: { partner: string; features: SessionFeatures }) {
  const { recording } = features;
  const on = recording.isRecording(partner);
  return (
    <button
      type="button"
      class={on ? 'sv-btn sv-btn-record recording' : 'sv-btn sv-btn-record'}
      onClick={() => (on ? recording.stop(partner) : recording.start(partner))}
    >
      <Video size={16} class="sv-record-icon" />
      {on ? RECORD_TEXTS.stopRecording : RECORD_TEXTS.record}
    </button>
  );
}
