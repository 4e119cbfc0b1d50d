// The capture quality of the settings view: the most the shared screen is sent at.
// The screen is scaled down to fit the size, never up, and sent at most at the rate.

export interface CaptureQuality {
  readonly label: string;
  readonly width: number;
  readonly height: number;
  readonly frameRate: number;
}

export const CAPTURE_QUALITIES: readonly CaptureQuality[] = [
  { label: 'High Quality (1080p, 30fps) - Recommended', width: 1920, height: 1080, frameRate: 30 },
  { label: 'Balanced (720p, 30fps)', width: 1280, height: 720, frameRate: 30 },
  { label: 'Performance (720p, 15fps)', width: 1280, height: 720, frameRate: 15 },
];

export const DEFAULT_CAPTURE_QUALITY = CAPTURE_QUALITIES[0]!;

/** The video constraints of a quality: upper bounds only, which screen capture accepts. */
export function captureConstraints(quality: CaptureQuality): MediaTrackConstraints {
  return {
    width: { max: quality.width },
    height: { max: quality.height },
    frameRate: { max: quality.frameRate },
  };
}
