// What the session features add to the page outside the tabs: the control-request
// dialog, and one hidden audio element per session tab whose partner sends media, so
// that the partner is heard whichever tab is in front.

import { formatDeviceAddress } from '../shell/identity';
import { UserCheck } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';
import { SHARING_LOG } from '../features/sharing';
import { DialogShell } from './Dialog';
import type { SessionFeatures } from '../features/sessionFeatures';
import type { StreamLike } from '../session/platform';

export const CONTROL_REQUEST_TEXTS = {
  title: 'Control Request',
  before: 'Partner ',
  after: ' wants to view and control your computer.',
  deny: 'Deny',
  accept: 'Accept',
  /** Added on a side that cannot be controlled (a plain browser). */
  viewOnlyNote: 'This browser cannot be controlled: if you accept, your partner only sees your screen.',
} as const;

export function SessionOverlays({ features }: { features: SessionFeatures }) {
  return (
    <>
      <ControlRequestDialog features={features} />
      <PartnerAudio features={features} />
    </>
  );
}

export function ControlRequestDialog({ features }: { features: SessionFeatures }) {
  const partner = features.sharing.pendingControlRequest.value;
  if (partner === null) return null;
  // A request that replaces the shown one opens the dialog anew, the focus back on Deny.
  return (
    <DialogShell
      key={partner}
      labelledBy="control-request-title"
      describedBy="control-request-message"
      layer={1}
      onEscape={() => features.sharing.denyControlRequest(partner)}
    >
      <div class="dialog-badge dialog-badge-accent" aria-hidden="true">
        <UserCheck size={24} />
      </div>
      <h2 id="control-request-title" class="dialog-title">
        {CONTROL_REQUEST_TEXTS.title}
      </h2>
      <p id="control-request-message" class="dialog-message">
        {CONTROL_REQUEST_TEXTS.before}
        {formatDeviceAddress(partner)}
        {CONTROL_REQUEST_TEXTS.after}
      </p>
      {features.sharing.viewOnly && (
        <p id="control-request-note" class="dialog-message" data-testid="control-request-view-only">
          {CONTROL_REQUEST_TEXTS.viewOnlyNote}
        </p>
      )}
      <div class="dialog-actions">
        {/* The focus starts on Deny: a request that arrives while the user is typing must
            not be granted by the next Enter. */}
        <button type="button" class="btn btn-secondary" data-autofocus onClick={() => features.sharing.denyControlRequest(partner)}>
          {CONTROL_REQUEST_TEXTS.deny}
        </button>
        <button type="button" class="btn btn-primary" onClick={() => features.sharing.acceptControlRequest(partner)}>
          {CONTROL_REQUEST_TEXTS.accept}
        </button>
      </div>
    </DialogShell>
  );
}

export function PartnerAudio({ features }: { features: SessionFeatures }) {
  const { tabs } = features.tabs.signal.value;
  const playing = tabs.flatMap((tab) => {
    if (tab.type !== 'session' || !tab.targetId) return [];
    const stream = features.receivedStream(tab.targetId);
    return stream ? [{ id: tab.id, partner: tab.targetId, stream }] : [];
  });
  return (
    <div class="partner-audio" hidden>
      {playing.map(({ id, partner, stream }) => (
        <PartnerAudioElement key={id} partner={partner} stream={stream} features={features} />
      ))}
    </div>
  );
}

function PartnerAudioElement({ partner, stream, features }: { partner: string; stream: StreamLike; features: SessionFeatures }) {
  const audio = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    const element = audio.current;
    if (!element || element.srcObject === stream) return;
    element.srcObject = stream as MediaStream;
    element.play().catch((error: unknown) => features.logger.error(SHARING_LOG.audioPlay, error));
  });
  return <audio ref={audio} autoPlay data-partner={partner} />;
}
