// The shared screen goes out as a screen: text stays sharp, and when the encoder or
// the link cannot keep up, frames are dropped rather than queued or blurred; the rate
// is the capture quality's.
import type { CaptureQuality } from './captureQuality';
import type { SenderLike, TrackLike } from '../session/platform';

/** The encoder's hint for a screen: fine detail and text, to be kept sharp. */
export const SCREEN_CONTENT_HINT = 'detail';

/** Marks a capture's video track as screen content. */
export function markAsScreen(track: TrackLike): void {
  if (track.kind === 'video') track.contentHint = SCREEN_CONTENT_HINT;
}

/** Keeps the resolution and drops frames under pressure; sends at most the quality's rate. */
export async function tuneScreenSender(sender: SenderLike, quality: CaptureQuality): Promise<void> {
  if (sender.track?.kind !== 'video' || !sender.getParameters || !sender.setParameters) return;
  const parameters = sender.getParameters();
  parameters.degradationPreference = 'maintain-resolution';
  for (const encoding of parameters.encodings) encoding.maxFramerate = quality.frameRate;
  await sender.setParameters(parameters);
}
