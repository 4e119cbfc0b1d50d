// The fullscreen flag shared by every session tab, and the viewer toolbar's toggle.
// Only the video area (video and toolbar) goes fullscreen; the chat stays behind.

import { signal, type ReadonlySignal } from '@preact/signals';

export const FULLSCREEN_ERROR = 'Error attempting to enable fullscreen: ';

export interface FullscreenDocument {
  readonly fullscreenElement: unknown;
  exitFullscreen(): Promise<void>;
  getElementById(id: string): { requestFullscreen(): Promise<void> } | null;
  addEventListener(type: 'fullscreenchange', listener: () => void): void;
  removeEventListener(type: 'fullscreenchange', listener: () => void): void;
}

export interface Fullscreen {
  /** True while any element of the document is in fullscreen. */
  readonly active: ReadonlySignal<boolean>;
  /** Enters fullscreen on the partner's video area, or leaves fullscreen. */
  toggle(partner: string): void;
  /** Registers the document listener; returns its removal. */
  install(): () => void;
}

export const videoContainerId = (partner: string) => `video-container-${partner}`;
export const remoteVideoId = (partner: string) => `video-${partner}`;

export function createFullscreen(
  doc: FullscreenDocument,
  log: (text: string) => void = (text) => console.error(text),
): Fullscreen {
  const active = signal(!!doc.fullscreenElement);
  return {
    active,

    toggle(partner) {
      const area = doc.getElementById(videoContainerId(partner));
      if (!area) return;
      if (doc.fullscreenElement) {
        doc.exitFullscreen().catch(() => undefined);
        return;
      }
      area.requestFullscreen().catch((error: unknown) => {
        log(FULLSCREEN_ERROR + (error instanceof Error ? error.message : String(error)));
      });
    },

    install() {
      const onChange = () => {
        active.value = !!doc.fullscreenElement;
      };
      doc.addEventListener('fullscreenchange', onChange);
      onChange();
      return () => doc.removeEventListener('fullscreenchange', onChange);
    },
  };
}
