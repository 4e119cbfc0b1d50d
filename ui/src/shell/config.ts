// Build-time settings, taken from Vite environment variables (VITE_*) when the
// front end is built. No credential is written in the code: a build that needs
// one receives it through the environment (or a git-ignored .env.local file).
// A page served over http(s) by the signaling server itself (`--web-root`), opened in
// a plain browser, signals through the host that served it unless the build names a
// server. The native application may replace the signaling server and the TURN relay at
// run time (its command line, environment or settings file): the shell hands them
// to the page as `window.nativeBridge.settings`, read once at start.

import type { Logger } from './logger';

export interface BuildConfig {
  /**
   * Default signaling endpoint, used while no other address is stored: the build's, else
   * the serving host's, else the local server.
   */
  signalingUrl: string;
  /** Hosted backend project address; empty when accounts are not configured. */
  supabaseUrl: string;
  /** Hosted backend publishable key; empty when accounts are not configured. */
  supabasePublishableKey: string;
  /** Product web site, opened by the dashboard's help card. */
  websiteUrl: string;
  /** Where the password-reset e-mail leads: the product web site's reset page unless set. */
  passwordResetUrl: string;
  /** SHA-256 of the administrator's lower-case e-mail, 64 lower-case hex digits; empty: nobody. */
  adminDigest: string;
  /** The ICE server settings, turned into the list of servers where peer connections are configured. */
  ice: {
    VITE_ICE_SERVERS: string;
    VITE_ICE_TRANSPORT_POLICY: string;
    VITE_TURN_USERNAME: string; VITE_TURN_CREDENTIAL: string; turnRelay?: TurnRelay };
  /** Largest file accepted from (and sent to) a partner, in bytes. */
  maxFileBytes: number;
}

/** A TURN relay with its credentials, as peer connections take it. */
export interface TurnRelay {
  urls: string;
  username: string;
  credential: string;
}

/** What the native shell hands over at start; every field is optional. */
export interface RuntimeSettings {
  signalingUrl?: string;
  turn?: TurnRelay;
}

export const DEFAULT_MAX_FILE_BYTES = 4 * 1024 ** 3;

/** The Vite environment as the page receives it. */
export type Env = Record<string, string | boolean | undefined>;

const LOCAL_SIGNALING_URL = 'ws://localhost:8080';

function text(env: Env, key: string): string {
  const value = env[key];
  return typeof value === 'string' ? value.trim() : '';
}

function positiveInteger(value: string): number | undefined {
  if (!/^\d+$/.test(value)) return undefined;
  const number = Number(value);
  return Number.isSafeInteger(number) && number > 0 ? number : undefined;
}

function resetPage(websiteUrl: string): string {
  try {
    return new URL('/reset-password.php', websiteUrl).href;
  } catch {
    return '';
  }
}

/**
 * The WebSocket address of the host that served the page (`http:` → `ws:`, `https:` →
 * `wss:`), or undefined for any other origin.
 */
export function sameOriginSignalingUrl(origin: string): string | undefined {
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return undefined;
  }
  if (url.protocol === 'http:') return `ws://${url.host}`;
  if (url.protocol === 'https:') return `wss://${url.host}`;
  return undefined;
}

/**
 * The build-time settings. `servedFrom` is the origin of a page that a web server served
 * to a plain browser (none inside the native shell or under the development server).
 */
export function readBuildConfig(env: Env, servedFrom?: string): BuildConfig {
  const websiteUrl = text(env, 'VITE_WEBSITE_URL') || 'https://orvanta.app';
  const digest = text(env, 'VITE_ADMIN_DIGEST').toLowerCase();
  return {
    signalingUrl:
      text(env, 'VITE_SIGNALING_URL') ||
      (servedFrom && sameOriginSignalingUrl(servedFrom)) ||
      LOCAL_SIGNALING_URL,
    websiteUrl,
    supabaseUrl: text(env, 'VITE_SUPABASE_URL'),
    supabasePublishableKey: text(env, 'VITE_SUPABASE_PUBLISHABLE_KEY'),
    passwordResetUrl: text(env, 'VITE_PASSWORD_RESET_URL') || resetPage(websiteUrl),
    adminDigest: /^[0-9a-f]{64}$/.test(digest) ? digest : '',
    ice: {
      VITE_ICE_SERVERS: text(env, 'VITE_ICE_SERVERS'),
      VITE_ICE_TRANSPORT_POLICY: text(env, 'VITE_ICE_TRANSPORT_POLICY'),
      VITE_TURN_USERNAME: text(env, 'VITE_TURN_USERNAME'),
      VITE_TURN_CREDENTIAL: text(env, 'VITE_TURN_CREDENTIAL'),
    },
    maxFileBytes: positiveInteger(text(env, 'VITE_MAX_FILE_BYTES')) ?? DEFAULT_MAX_FILE_BYTES,
  };
}

const WEBSOCKET_URL = /^wss?:\/\/[^\s/]\S*$/;
const TURN_URL = /^turns?:\S+$/;

function isTurnRelay(value: unknown): value is TurnRelay {
  if (!value || typeof value !== 'object') return false;
  const { urls, username, credential } = value as Record<string, unknown>;
  return typeof urls === 'string' && TURN_URL.test(urls) && typeof username === 'string' && username !== '' &&
    typeof credential === 'string' && credential !== '';
}

/**
 * The build-time settings with the native shell's run-time ones put in their place:
 * the signaling server becomes the default endpoint (an address the user stored in
 * the settings view still wins), and the TURN relay replaces the built-in ones. A
 * run-time value that is not usable is logged and left out.
 */
export function withRuntimeSettings(
  config: BuildConfig,
  runtime: unknown,
  logger: Pick<Logger, 'error'>,
): BuildConfig {
  if (runtime === undefined || runtime === null) return config;
  if (typeof runtime !== 'object') {
    logger.error('Run-time settings ignored:', 'not an object');
    return config;
  }
  const { signalingUrl, turn } = runtime as RuntimeSettings;
  const result = { ...config, ice: { ...config.ice } };
  if (signalingUrl !== undefined) {
    if (typeof signalingUrl === 'string' && WEBSOCKET_URL.test(signalingUrl)) result.signalingUrl = signalingUrl;
    else logger.error('Run-time signaling server ignored:', signalingUrl);
  }
  if (turn !== undefined) {
    if (isTurnRelay(turn)) result.ice.turnRelay = { urls: turn.urls, username: turn.username, credential: turn.credential };
    else logger.error('Run-time TURN relay ignored:', 'expected {urls, username, credential}');
  }
  return result;
}
