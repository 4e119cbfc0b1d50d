// The picture of a partner's screen is shown the moment it is decoded. A receiver's
// jitter buffer is made for camera calls over jittery links: it holds frames back to
// play them out evenly, which on a remote screen only shows the pointer late.
import type { ReceiverLike } from './platform';

/** Asks the receiver of a video track for no play-out delay, where the engine takes the wish. */
export function playOutAtOnce(receiver: ReceiverLike | undefined): void {
  if (!receiver || receiver.track.kind !== 'video') return;
  try {
    if ('playoutDelayHint' in receiver) receiver.playoutDelayHint = 0;
    if ('jitterBufferTarget' in receiver) receiver.jitterBufferTarget = 0;
  } catch {
    // An engine that refuses the wish plays out with its own delay, as before.
  }
}
