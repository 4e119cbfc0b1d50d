// What a connected session tab shows: the main area, which follows this side's role
// towards the partner (the lobby, the host panel, or the partner's screen with its
// toolbar), and the chat panel beside it. The view only reads state and calls the
// operations of the session features.

import { formatDeviceAddress } from '../shell/identity';
import { CircleX, Monitor, UserCheck } from 'lucide-preact';
import { useState } from 'preact/hooks';
import type { SessionTab } from '../session/tabs';
import { Badge } from './Badge';
import { ChatPanel, ChatReopen } from './ChatPanel';
import { ClipboardSwitch } from './ClipboardSwitch';
import { RecordButton } from './RecordButton';
import type { SessionFeatures } from '../features/sessionFeatures';
import { VideoArea } from './VideoArea';
import './session-view.css';

export const VIEW_TEXTS = {
  lobbyHeading: 'Connected to ',
  lobby: 'You are in the lobby. Chat is active. Choose an action below to begin screen sharing.',
  giveControl: 'Give Control',
  requestControl: 'Request Control',
  waitingBefore: 'Waiting for ',
  waitingAfter: ' to answer your control request.',
  viewOnlyPartner: 'Your partner uses a web browser: you can watch its screen, but not control it.',
  viewOnlySelf: 'You use a web browser: your partner can watch your screen, but not control it.',
  hostHeading: 'You are sharing your screen',
  hostBefore: 'Partner ',
  hostAfter: ' is viewing and controlling your PC.',
  hostAfterViewOnly: ' is viewing your screen.',
  stopSharing: 'Stop Sharing',
  dropToSend: 'Drop to send',
  connectionLost: 'Connection lost. Trying to reconnect…',
} as const;

/** Whether a drag carries files (and not, say, text from a page). */
function carriesFiles(event: DragEvent): boolean {
  return event.dataTransfer?.types.includes('Files') ?? false;
}

export interface SessionViewProps {
  tab: SessionTab;
  /** Whether the tab is the one in front (its remote video plays its sound). */
  active: boolean;
  features: SessionFeatures;
}

export function SessionView({ tab, active, features }: SessionViewProps) {
  const partner = tab.targetId ?? '';
  const role = features.sharing.roles.value.get(partner) ?? 'none';
  let main;
  if (role === 'host') main = <HostPanel partner={partner} features={features} />;
  else if (role === 'viewer') {
    main = <VideoArea partner={partner} active={active} startTime={tab.startTime ?? features.now()} features={features} />;
  } else main = <Lobby partner={partner} features={features} />;
  const [dragging, setDragging] = useState(false);
  // Files dropped anywhere on the session (its screen or its chat) are sent like the
  // paperclip's, one after the other.
  const onDragOver = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    setDragging(true);
  };
  const onDrop = (event: DragEvent) => {
    setDragging(false);
    if (!carriesFiles(event)) return;
    event.preventDefault();
    for (const file of Array.from(event.dataTransfer?.files ?? [])) features.files.send(tab.id, file);
  };
  return (
    <div
      class={dragging ? 'session-view dropping' : 'session-view'}
      data-role={role}
      onDragOver={onDragOver}
      onDragLeave={(event) => {
        // Leaving for a child of the view is no leaving.
        const to = event.relatedTarget as Node | null;
        if (!to || !event.currentTarget.contains(to)) setDragging(false);
      }}
      onDrop={onDrop}
    >
      <div class="session-main">
        {tab.connectionLost && (
          <div class="session-lost" role="alert">
            <span class="session-spinner session-spinner-small" aria-hidden="true" />
            {VIEW_TEXTS.connectionLost}
          </div>
        )}
        {main}
      </div>
      {features.chatOpen.value ? <ChatPanel tab={tab} active={active} features={features} /> : <ChatReopen features={features} />}
      {dragging && (
        <div class="session-drop" aria-hidden="true">
          {VIEW_TEXTS.dropToSend}
        </div>
      )}
    </div>
  );
}

function Lobby({ partner, features }: { partner: string; features: SessionFeatures }) {
  const waiting = features.sharing.waitingForControl.value.has(partner);
  const viewOnlyPartner = features.sharing.viewOnlyPartners.value.has(partner);
  return (
    <div class="centred-column session-lobby" data-testid="session-lobby" data-partner={partner}>
      <Badge tone="accent" icon={Monitor} iconSize={28} />
      <h2>
        {VIEW_TEXTS.lobbyHeading}
        {formatDeviceAddress(partner)}
      </h2>
      <p>{VIEW_TEXTS.lobby}</p>
      <div class="session-lobby-actions">
        <button type="button" class="sv-btn sv-btn-accent" onClick={() => void features.sharing.startSharing(partner)}>
          <Monitor size={16} />
          {VIEW_TEXTS.giveControl}
        </button>
        {/* Asking again stays possible: a request can be lost on the way. */}
        <button type="button" class="sv-btn sv-btn-dark" onClick={() => features.sharing.requestControl(partner)}>
          <UserCheck size={16} />
          {VIEW_TEXTS.requestControl}
        </button>
      </div>
      {viewOnlyPartner && (
        <p class="session-lobby-note" data-testid="partner-view-only">
          {VIEW_TEXTS.viewOnlyPartner}
        </p>
      )}
      {features.sharing.viewOnly && (
        <p class="session-lobby-note" data-testid="self-view-only">
          {VIEW_TEXTS.viewOnlySelf}
        </p>
      )}
      {waiting && (
        <p class="session-lobby-waiting" role="status" data-testid="control-request-waiting">
          {VIEW_TEXTS.waitingBefore}
          {formatDeviceAddress(partner)}
          {VIEW_TEXTS.waitingAfter}
        </p>
      )}
    </div>
  );
}

function HostPanel({ partner, features }: { partner: string; features: SessionFeatures }) {
  return (
    <div class="centred-column session-host" data-testid="session-host">
      <div class="session-host-record">
        <RecordButton partner={partner} features={features} />
      </div>
      <div class="session-host-badge">
        <Monitor size={36} />
      </div>
      <h2>{VIEW_TEXTS.hostHeading}</h2>
      <p>
        {VIEW_TEXTS.hostBefore}
        {formatDeviceAddress(partner)}
        {features.sharing.viewOnly ? VIEW_TEXTS.hostAfterViewOnly : VIEW_TEXTS.hostAfter}
      </p>
      <div class="session-host-actions">
        <ClipboardSwitch partner={partner} features={features} />
        <button type="button" class="sv-btn sv-btn-danger" onClick={() => features.sharing.stopSharing(partner)}>
          <CircleX size={16} />
          {VIEW_TEXTS.stopSharing}
        </button>
      </div>
    </div>
  );
}
