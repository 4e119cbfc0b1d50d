// Build-time settings, taken from Vite environment variables (VITE_*) when the
// front end is built. No credential is written in the code: a build that needs
// one receives it through the environment (or a git-ignored .env.local file).

export interface IceServerSetting {
  urls: string | string[];
  username?: string;
  credential?: string;
}

export interface BuildConfig {
  /** Default signaling endpoint, used while no other address is stored. */
  signalingUrl: string;
  /** ICE servers of every peer connection. */
  iceServers: IceServerSetting[];
  /** Hosted backend project address; empty when accounts are not configured. */
  supabaseUrl: string;
  /** Hosted backend publishable key; empty when accounts are not configured. */
  supabasePublishableKey: string;
  /** Product web site, opened by the dashboard's help card. */
  websiteUrl: string;
  /** Password-reset page that the reset e-mail leads to. */
  passwordResetUrl: string;
  /** SHA-256 of the administrator's lower-case e-mail, 64 lower-case hex digits; empty: nobody. */
  adminDigest: string;
}

type Env = Record<string, string | boolean | undefined>;

const LOCAL_SIGNALING_URL = 'ws://localhost:8080';
const DEFAULT_ICE_SERVERS: IceServerSetting[] = [
  { urls: 'stun:stun.l.google.com:19302' },
  { urls: 'stun:stun1.l.google.com:19302' },
  { urls: 'stun:global.stun.twilio.com:3478' },
];

function text(env: Env, key: string): string {
  const value = env[key];
  return typeof value === 'string' ? value.trim() : '';
}

function isIceServer(value: unknown): value is IceServerSetting {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  const urls = entry.urls;
  const urlsOk =
    typeof urls === 'string' || (Array.isArray(urls) && urls.length > 0 && urls.every((u) => typeof u === 'string'));
  const optional = (key: string) => entry[key] === undefined || typeof entry[key] === 'string';
  return urlsOk && optional('username') && optional('credential');
}

/** Parses the ICE server list; a malformed list is a build mistake and falls back to the public STUN servers. */
export function parseIceServers(raw: string, warn: (message: string) => void = console.warn): IceServerSetting[] {
  if (raw === '') return DEFAULT_ICE_SERVERS.map((entry) => ({ ...entry }));
  try {
    const parsed: unknown = JSON.parse(raw);
    if (Array.isArray(parsed) && parsed.every(isIceServer)) return parsed;
    warn('VITE_ICE_SERVERS is not a JSON array of RTCIceServer entries; using the public STUN servers');
  } catch (error) {
    warn(`VITE_ICE_SERVERS is not valid JSON (${String(error)}); using the public STUN servers`);
  }
  return DEFAULT_ICE_SERVERS.map((entry) => ({ ...entry }));
}

export function readBuildConfig(env: Env): BuildConfig {
  const digest = text(env, 'VITE_ADMIN_DIGEST').toLowerCase();
  return {
    signalingUrl: text(env, 'VITE_SIGNALING_URL') || LOCAL_SIGNALING_URL,
    iceServers: parseIceServers(text(env, 'VITE_ICE_SERVERS')),
    supabaseUrl: text(env, 'VITE_SUPABASE_URL'),
    supabasePublishableKey: text(env, 'VITE_SUPABASE_PUBLISHABLE_KEY'),
    websiteUrl: text(env, 'VITE_WEBSITE_URL') || 'https://orvanta.app',
    passwordResetUrl: text(env, 'VITE_PASSWORD_RESET_URL'),
    adminDigest: /^[0-9a-f]{64}$/.test(digest) ? digest : '',
  };
}

export const config: BuildConfig = readBuildConfig(import.meta.env as unknown as Env);
