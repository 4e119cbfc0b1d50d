import { Bell, Cpu, Settings, Shield, Video } from 'lucide-preact';
import { CAPTURE_QUALITIES } from '../features/captureQuality';
import type { AccelerationState } from '../shell/hardwareAcceleration';
import { CardHead } from './Card';
import { useApp, useFrame } from './context';

function NetworkCard() {
  const frame = useFrame();
  const url = frame.settings.signalingUrl.value;
  return (
    <section class="card settings-card" data-testid="network-card">
      <CardHead
        icon={<Settings size={18} />}
        title="Network Configuration"
        subtitle="Manage how Orvanta routes your peer-to-peer connections globally."
      />
      <label class="field-label" for="signaling-url">
        Signaling Server URL
      </label>
      <input
        id="signaling-url"
        class="text-input mono"
        type="text"
        autoComplete="off"
        spellcheck={false}
        value={url}
        onInput={(event) => frame.setSignalingUrl(event.currentTarget.value)}
      />
      <p class="hint">
        To connect over the public internet, deploy the signaling server from Orvanta's container files to a cloud server
        and enter its address here, starting with <strong>wss://</strong>. For testing on one machine, leave it at{' '}
        <strong>ws://localhost:8080</strong>. Changes save instantly.
      </p>
      <div class="field-label with-icon">
        <Cpu size={14} />
        <span>NAT Traversal (STUN / TURN)</span>
      </div>
      <div class="info-box">
        <Shield size={16} class="info-box-icon" />
        <p>
          <strong>Active Protection</strong> Your connection is dynamically protected by global STUN fallback servers
          (Google &amp; Twilio) and an OpenRelay TURN server to guarantee firewall punching across strict symmetric
          networks.
        </p>
      </div>
    </section>
  );
}

/** The capture quality bounds the shared screen, a running share included. */
function CaptureCard() {
  const { sharing } = useApp().features;
  return (
    <section class="card settings-card" data-testid="capture-card">
      <CardHead icon={<Video size={18} />} title="Capture Engine" />
      <label class="field-label" for="capture-quality">
        Quality
      </label>
      <select
        id="capture-quality"
        class="text-input select"
        value={sharing.captureQuality.value.label}
        onChange={(event) => {
          const chosen = CAPTURE_QUALITIES.find((quality) => quality.label === event.currentTarget.value);
          if (chosen) sharing.setCaptureQuality(chosen);
        }}
      >
        {CAPTURE_QUALITIES.map((quality) => (
          <option key={quality.label} value={quality.label}>
            {quality.label}
          </option>
        ))}
      </select>
      <AccelerationSwitch />
    </section>
  );
}

export const ACCELERATION_VIEW_TEXTS = {
  label: 'Hardware Acceleration',
  hint: 'Faster screen sharing for a smoother experience',
  note: 'Takes effect when Orvanta restarts.',
  untilRestart: (active: boolean) => ` Until then it stays ${active ? 'on' : 'off'}.`,
  fixed: 'Always on in this version of Orvanta.',
} as const;

function accelerationNote(state: AccelerationState): string {
  if (state.kind !== 'ready') return state.kind === 'fixed' ? ACCELERATION_VIEW_TEXTS.fixed : ACCELERATION_VIEW_TEXTS.note;
  const pending = state.enabled !== state.active;
  return ACCELERATION_VIEW_TEXTS.note + (pending ? ACCELERATION_VIEW_TEXTS.untilRestart(state.active) : '');
}

/** The web engine's GPU use, stored by the native shell for its next start; absent in a plain browser. */
function AccelerationSwitch() {
  const { acceleration } = useApp();
  const state = acceleration.state.value;
  if (state.kind === 'absent') return null;
  // Until the shell has answered, and in a shell that cannot switch it, it shows on and takes no input.
  const on = state.kind === 'ready' ? state.enabled : true;
  const disabled = state.kind !== 'ready' || state.saving;
  return (
    <>
      <div class="field-label" id="acceleration-label">
        {ACCELERATION_VIEW_TEXTS.label}
      </div>
      <div class="switch-row">
        <button
          type="button"
          class={on ? 'switch on' : 'switch'}
          role="switch"
          aria-checked={on}
          aria-labelledby="acceleration-label"
          aria-describedby="acceleration-hint acceleration-note"
          disabled={disabled}
          data-testid="acceleration-switch"
          onClick={() => acceleration.toggle()}
        />
        <span class="hint" id="acceleration-hint">
          {ACCELERATION_VIEW_TEXTS.hint}
        </span>
      </div>
      <p class="hint switch-note" id="acceleration-note" data-testid="acceleration-note">
        {accelerationNote(state)}
      </p>
    </>
  );
}

export const NOTIFICATION_VIEW_TEXTS = {
  title: 'Notifications',
  hint: 'Orvanta can tell you about a connection or control request while this tab is in the background.',
  allow: 'Allow Notifications',
  on: 'Notifications are on.',
  blocked: "Notifications are blocked for this site. Allow them in the browser's site settings.",
} as const;

/** The page's notification permission in a plain browser; the native shell notifies without asking. */
function NotificationsCard() {
  const { notifications } = useApp();
  const state = notifications.state.value;
  if (state === 'absent') return null;
  return (
    <section class="card settings-card" data-testid="notifications-card">
      <CardHead icon={<Bell size={18} />} title={NOTIFICATION_VIEW_TEXTS.title} subtitle={NOTIFICATION_VIEW_TEXTS.hint} />
      {state === 'ask' ? (
        <button type="button" class="btn btn-secondary" onClick={() => void notifications.ask()}>
          {NOTIFICATION_VIEW_TEXTS.allow}
        </button>
      ) : (
        <p class="hint" data-testid="notifications-state">
          {state === 'on' ? NOTIFICATION_VIEW_TEXTS.on : NOTIFICATION_VIEW_TEXTS.blocked}
        </p>
      )}
    </section>
  );
}

export function SettingsView() {
  const frame = useFrame();
  const admin = frame.isAdministrator.value;
  return (
    <div class="page">
      <div class={admin ? 'settings-grid' : 'settings-grid single'}>
        {admin && <NetworkCard />}
        <CaptureCard />
        <NotificationsCard />
      </div>
    </div>
  );
}
