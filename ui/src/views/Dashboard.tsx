import { ArrowRight, Check, Copy, Globe, Info, MessageCircle, Monitor, Shield, TriangleExclamationPoint } from 'lucide-preact';
import { useLayoutEffect } from 'preact/hooks';
import { CardHead } from './Card';
import { useFrame } from './context';
import { canStartConnection, PARTNER_FIELD_MAX_LENGTH, TOO_MANY_DIGITS_HINT } from '../shell/dashboard';
import { formatDeviceAddress } from '../shell/identity';
import { BROWSER_NOTICE_TEXT } from '../shell/browserNotice';
import type { PartnerStatus, SignalingStatus } from '../session/signaling';

const OWN_STATUS: Record<SignalingStatus, { dot: string; text: string }> = {
  connected: { dot: 'dot-green', text: 'Ready for Connections' },
  connecting: { dot: 'dot-amber dot-pulse', text: 'Connecting to Server...' },
  disconnected: { dot: 'dot-rose', text: 'Signaling Offline' },
};

const PARTNER_STATUS: Record<Exclude<PartnerStatus, null>, { dot: string; text: string }> = {
  online: { dot: 'dot-green', text: 'Partner is Online & Ready to Connect' },
  checking: { dot: 'dot-amber dot-pulse', text: 'Checking partner status...' },
  offline: { dot: 'dot-rose', text: 'Partner is Offline / Not Found' },
};

const START_LABEL: Record<SignalingStatus, string> = {
  connected: 'Start Connection',
  connecting: 'Connecting to Server...',
  disconnected: 'Signaling Server Offline',
};

export const FIRST_RENDER_MARK = 'orvanta:dashboard-rendered';

/** The dashboard. Every dashboard tab shows this one view with one shared partner field. */
export function Dashboard({ tabId }: { tabId: string }) {
  const frame = useFrame();
  const status = frame.signalingStatus.value;
  const partnerStatus = frame.partnerStatus.value;
  const field = frame.partnerField.value;
  const copied = frame.addressCopied.value;
  const address = frame.deviceAddress.value;
  const connected = status === 'connected';
  const own = OWN_STATUS[status];
  const partner = partnerStatus ? PARTNER_STATUS[partnerStatus] : null;
  const fieldId = `partner-address-${tabId}`;

  useLayoutEffect(() => {
    // Start-up figure read by the front-end benchmark: when the dashboard first exists.
    if (typeof performance !== 'undefined' && performance.getEntriesByName(FIRST_RENDER_MARK).length === 0) {
      performance.mark(FIRST_RENDER_MARK);
    }
  }, []);

  return (
    <div class="dashboard">
      {status === 'disconnected' && (
        <div class="notice offline-notice" role="status">
          <TriangleExclamationPoint size={16} />
          <div>
            <span>You are currently offline. Please check your internet connection or the signaling server URL in settings.</span>
            {frame.window.available && (
              <span class="offline-hint" data-testid="offline-hint">
                Signaling server: <code>{frame.settings.signalingUrl.value}</code>. Set it with{' '}
                <code>orvanta --signaling-url</code>, <code>ORVANTA_SIGNALING_URL</code> or{' '}
                <code>/etc/orvanta/orvanta.conf</code>.
              </span>
            )}
          </div>
        </div>
      )}

      {frame.browserNotice.shown.value && (
        <div class="notice browser-notice" role="note" data-testid="browser-notice">
          <Info size={16} aria-hidden="true" />
          <span>{BROWSER_NOTICE_TEXT}</span>
          <button type="button" class="btn btn-secondary browser-notice-dismiss" onClick={() => frame.browserNotice.dismiss()}>
            Got it
          </button>
        </div>
      )}

      <div class="two-columns dashboard-cards">
        <section class="card">
          <CardHead icon={<Monitor size={18} />} title="This PC">
            <div class="status-line" data-testid="signaling-status">
              <span class={`dot ${own.dot}`} />
              <span>{own.text}</span>
            </div>
          </CardHead>
          <div class="field-label">Your Unique Address</div>
          <div class="address-row">
            <span class="own-address" data-testid="own-address">
              {formatDeviceAddress(address)}
            </span>
            <button type="button" class={copied ? 'btn btn-copy copied' : 'btn btn-copy'} onClick={() => void frame.copyAddress()}>
              {copied ? <Check size={14} /> : <Copy size={14} />}
              <span>{copied ? 'Copied' : 'Copy'}</span>
            </button>
          </div>
          <p class="hint">Share this address with a trusted partner so they can remotely connect to your computer.</p>
        </section>

        <section class="card">
          <CardHead icon={<Globe size={18} />} title="Remote Desk" subtitle="Control Partner" />
          <form
            class="connect-form"
            onSubmit={(event) => {
              event.preventDefault();
              frame.submitConnectForm();
            }}
          >
            <label class="field-label" for={fieldId}>
              Access Another Device
            </label>
            <input
              id={fieldId}
              class="text-input partner-input"
              type="text"
              inputMode="numeric"
              autoComplete="off"
              spellcheck={false}
              placeholder="e.g. 123 456 789"
              maxLength={PARTNER_FIELD_MAX_LENGTH}
              disabled={!connected}
              value={field}
              onInput={(event) => {
                const input = event.currentTarget;
                const kept = frame.setPartnerField(input.value);
                if (input.value !== kept) input.value = kept;
              }}
            />
            <div class="partner-status" aria-live="polite">
              {frame.partnerFieldRefused.value && (
                <div class="field-hint" data-testid="partner-field-hint">
                  {TOO_MANY_DIGITS_HINT}
                </div>
              )}
              {partner && (
                <div class="status-line" data-testid="partner-status">
                  <span class={`dot ${partner.dot}`} />
                  <span>{partner.text}</span>
                </div>
              )}
            </div>
            <button type="submit" class="btn btn-primary btn-start" disabled={!canStartConnection(field, connected)}>
              <span>{START_LABEL[status]}</span>
              <ArrowRight size={16} />
            </button>
          </form>
        </section>
      </div>

      <div class="secure-line">
        <Shield size={14} />
        <span>Your connection is secured using a peer-to-peer connection with end-to-end encryption. No setup or passwords required.</span>
      </div>

      <section class="card help-card">
        <div class="icon-tile card-icon">
          <MessageCircle size={18} />
        </div>
        <div class="help-body">
          <h2 class="card-title">Need some help?</h2>
          <p class="hint">If you have any issues using Orvanta Software, we're super friendly and here for you!</p>
        </div>
        <button type="button" class="btn btn-outline" onClick={() => frame.openWebsite()}>
          <span>Contact Support Team</span>
          <ArrowRight size={14} />
        </button>
      </section>
    </div>
  );
}
