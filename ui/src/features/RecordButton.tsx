// The Record / Stop Recording button of the host panel and the viewer toolbar. Until
// session recording is built in, it is disabled and says that recording is unavailable.

import { Video } from 'lucide-preact';
import type { SessionFeatures } from './sessionFeatures';

export const RECORD_TEXTS = {
  record: 'Record',
  stopRecording: 'Stop Recording',
  unavailable: 'Recording is not available yet',
} as const;

export function RecordButton({ partner, features }: { partner: string; features: SessionFeatures }) {
  const recording = features.recording.value;
  if (!recording.available) {
    return (
      <button type="button" class="sv-btn sv-btn-record" disabled title={RECORD_TEXTS.unavailable}>
        <Video size={16} />
        {RECORD_TEXTS.record}
      </button>
    );
  }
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
