// The viewer's main area: a toolbar, and below it the partner's screen, letterboxed in
// a dark box. Pointer and key events over the video go to the host as remote input.

import { formatDeviceAddress } from '../shell/identity';
import { Maximize, Minimize, Monitor } from 'lucide-preact';
import type { RefObject, VideoHTMLAttributes } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { LOG } from '../session/peers';
import { formatElapsed, TIMER_INTERVAL_MS } from '../features/elapsed';
import { createReceiveStatsReader, formatReceiveStats } from '../features/receiveStats';
import { remoteVideoId, videoContainerId } from '../features/fullscreen';
import { ClipboardSwitch } from './ClipboardSwitch';
import { RecordButton } from './RecordButton';
import type { SessionFeatures } from '../features/sessionFeatures';

export const VIDEO_TEXTS = {
  keyboardHint: 'Keys go to the partner · hold Esc to release',
  viewOnly: 'View only: the partner uses a web browser',
} as const;

export interface VideoAreaProps {
  partner: string;
  active: boolean;
  startTime: number;
  features: SessionFeatures;
}

export function VideoArea({ partner, active, startTime, features }: VideoAreaProps) {
  const video = useRef<HTMLVideoElement>(null);
  const stream = features.receivedStream(partner);
  const fullscreen = features.fullscreen.active.value;
  // While the video has the focus, every key goes to the host: the way out is shown.
  const [capturing, setCapturing] = useState(false);

  // Each draw: attach the partner's stream when the element doesn't show it yet.
  useEffect(() => {
    const element = video.current;
    if (!element || !stream || element.srcObject === stream) return;
    element.srcObject = stream as MediaStream;
    element.play().catch((error: unknown) => features.logger.warn(LOG.autoplay, error));
  });

  const element = () => video.current!;

  // Whatever is held on the host is let go when this window loses the keyboard, and
  // the keyboard grab goes with the video.
  useEffect(() => {
    const release = () => features.viewerInput.releaseAll(partner);
    const hidden = () => {
      if (document.visibilityState === 'hidden') release();
    };
    window.addEventListener('blur', release);
    document.addEventListener('visibilitychange', hidden);
    return () => {
      release();
      features.keyboardGrab.release();
      window.removeEventListener('blur', release);
      document.removeEventListener('visibilitychange', hidden);
    };
  }, [partner, features]);
  const input = features.viewerInput;
  // A partner in a plain browser cannot inject input: nothing is sent to it, and the
  // video takes neither the keyboard nor the pointer.
  const viewOnly = features.sharing.viewOnlyPartners.value.has(partner);
  const controlHandlers: VideoHTMLAttributes<HTMLVideoElement> = {
    tabIndex: 0,
    onMouseMove: (event) => input.move(partner, event, element()),
    onPointerDown: (event) => {
      // Capturing the pointer delivers the release even when a drag leaves the video.
      element().setPointerCapture?.(event.pointerId);
      element().focus();
    },
    onMouseDown: (event) => input.buttonDown(partner, event, element()),
    onMouseUp: (event) => input.buttonUp(partner, event, element()),
    onClick: (event) => input.click(partner, event, element()),
    onContextMenu: (event) => input.contextMenu(partner, event, element()),
    onWheel: (event) => input.wheel(partner, event),
    onKeyDown: (event) => input.keyDown(partner, event, () => element().blur()),
    onKeyUp: (event) => input.keyUp(partner, event),
    onFocus: () => {
      setCapturing(true);
      features.keyboardGrab.take();
    },
    onBlur: () => {
      setCapturing(false);
      input.releaseAll(partner);
      features.keyboardGrab.release();
    },
  };

  return (
    <div class="video-area" id={videoContainerId(partner)} data-testid="video-area">
      <div class="video-toolbar">
        <div class="video-toolbar-title">
          <Monitor size={16} class="accent-icon" />
          <span>{formatDeviceAddress(partner)}</span>
          {viewOnly && (
            <span class="video-view-only" data-testid="video-view-only">
              {VIDEO_TEXTS.viewOnly}
            </span>
          )}
          {/* Its place is kept while hidden: the picture must not move when the focus does. */}
          <span
            class={capturing ? 'video-keyboard-hint shown' : 'video-keyboard-hint'}
            aria-hidden={!capturing}
            data-testid="keyboard-hint"
          >
            {VIDEO_TEXTS.keyboardHint}
          </span>
        </div>
        <div class="video-toolbar-controls">
          <ReceiveStatsBadge partner={partner} features={features} video={video} />
          {!viewOnly && <ClipboardSwitch partner={partner} features={features} />}
          <RecordButton partner={partner} features={features} />
          <button type="button" class="sv-btn sv-btn-glass" onClick={() => features.fullscreen.toggle(partner)}>
            {fullscreen ? <Minimize size={16} /> : <Maximize size={16} />}
            {fullscreen ? 'Exit Fullscreen' : 'Fullscreen'}
          </button>
          <div class="video-timer">
            <span class="live-dot" aria-hidden="true" />
            <SessionTimer startTime={startTime} now={features.now} />
          </div>
        </div>
      </div>
      <video
        ref={video}
        id={remoteVideoId(partner)}
        class="remote-video"
        autoPlay
        playsInline
        muted={!active}
        {...(viewOnly ? {} : controlHandlers)}
      />
    </div>
  );
}

/** The received picture's resolution, frame rate and round-trip time, read every second. */
export function ReceiveStatsBadge({
  partner,
  features,
  video,
}: {
  partner: string;
  features: SessionFeatures;
  video: RefObject<HTMLVideoElement | null>;
}) {
  // The text, not the reading: an unchanged text draws nothing again.
  const [text, setText] = useState('');
  useEffect(() => {
    let live = true;
    const reader = createReceiveStatsReader({
      picture: () => video.current,
      report: () => features.peerStats(partner),
      now: () => performance.now(),
    });
    const read = () => {
      reader.read().then(
        (reading) => {
          if (live) setText(reading ? formatReceiveStats(reading) : '');
        },
        (error: unknown) => features.logger.debug('Reading the connection statistics failed', error),
      );
    };
    read();
    const handle = setInterval(read, TIMER_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(handle);
    };
  }, [partner, features, video]);
  // Shown empty until the first reading, at a fixed width: the picture below must not move.
  return (
    <span class="video-stats" data-testid="video-stats">
      {text}
    </span>
  );
}

/** Elapsed time since the tab was created, redrawn every second while shown. */
export function SessionTimer({ startTime, now }: { startTime: number; now: () => number }) {
  const [, tick] = useState(0);
  useEffect(() => {
    const handle = setInterval(() => tick((n) => n + 1), TIMER_INTERVAL_MS);
    return () => clearInterval(handle);
  }, []);
  return (
    <span class="session-timer" data-testid="session-timer">
      {formatElapsed(now() - startTime)}
    </span>
  );
}
