// What a connected session tab shows: the main area, which follows this side's role
// towards the partner (the lobby, the host panel, or the partner's screen with its
// toolbar), and the chat panel beside it. The view only reads state and calls the
// operations of the session features.

import { formatDeviceAddress } from '../shell/identity';
import { CircleX, Monitor, UserCheck } from 'lucide-preact';
import type { SessionTab } from '../session/tabs';
import { ChatPanel, ChatReopen } from './ChatPanel';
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
  hostHeading: 'You are sharing your screen',
  hostBefore: 'Partner ',
  hostAfter: ' is viewing and controlling your PC.',
  stopSharing: 'Stop Sharing',
} as const;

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
  return (
    <div class="session-view" data-role={role}>
      <div class="session-main">{main}</div>
      {features.chatOpen.value ? <ChatPanel tab={tab} features={features} /> : <ChatReopen features={features} />}
    </div>
  );
}

function Lobby({ partner, features }: { partner: string; features: SessionFeatures }) {
  const waiting = features.sharing.waitingForControl.value.has(partner);
  return (
    <div class="session-lobby" data-testid="session-lobby" data-partner={partner}>
      <div class="session-lobby-badge">
        <Monitor size={28} />
      </div>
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
    <div class="session-host" data-testid="session-host">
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
        {VIEW_TEXTS.hostAfter}
      </p>
      <button type="button" class="sv-btn sv-btn-danger" onClick={() => features.sharing.stopSharing(partner)}>
        <CircleX size={16} />
        {VIEW_TEXTS.stopSharing}
      </button>
    </div>
  );
}
