// The shared screen goes out at the capture quality's frame rate. The track keeps the
// engine's default content hint and degradation preference: marked as "detail" (which
// also makes the engine keep the resolution under pressure), the software encoder on a
// busy host queued whole seconds of frames instead of scaling down; on a loaded
// two-core machine glass to glass went from about 130 ms to several seconds.
import type { CaptureQuality } from './captureQuality';
import type { SenderLike } from '../session/platform';

/** Sends at most the quality's frame rate. */
export async function tuneScreenSender(sender: SenderLike, quality: CaptureQuality): Promise<void> {
  if (sender.track?.kind !== 'video' || !sender.getParameters || !sender.setParameters) return;
  const parameters = sender.getParameters();
  for (const encoding of parameters.encodings) encoding.maxFramerate = quality.frameRate;
  await sender.setParameters(parameters);
}
