// How a click on the viewer's video reaches the host's screen: the viewer maps the
// picture (letterboxed in the video's box) onto the 1920 x 1080 grid, and the host
// maps the grid onto the monitor it shares. Shared by the full-stack tests that read
// the resulting pointer back from the X server.
import assert from 'node:assert/strict';
import { run, waitFor } from '../integration/harness.mjs';

const roundHalfUp = (value) => Math.floor(value + 0.5);

/**
 * The grid position of a pointer at (x, y) over the picture: halves round up, and the
 * picture's first and last pixel stand for its edges.
 */
export function grid(picture, x, y) {
  const map = (offset, size, cells) => {
    if (offset < 1) return 0;
    if (offset >= size - 1) return cells;
    return Math.min(cells, Math.max(0, roundHalfUp((offset * cells) / size)));
  };
  return { x: map(x - picture.left, picture.width, 1920), y: map(y - picture.top, picture.height, 1080) };
}

/** The part of the video's box that shows the picture (scaled to fit, letterboxed). */
export function pictureOf(box, videoWidth, videoHeight) {
  const scale = Math.min(box.width / videoWidth, box.height / videoHeight);
  const width = videoWidth * scale;
  const height = videoHeight * scale;
  return { left: box.left + (box.width - width) / 2, top: box.top + (box.height - height) / 2, width, height };
}

/**
 * The host's screen pixel of a grid position: scaled onto the shared monitor when the
 * native side reports its geometry, else the grid itself (an older native side).
 */
export function screenOf(point, geometry) {
  if (!geometry) return point;
  return {
    x: geometry.x + Math.min(geometry.width - 1, roundHalfUp((point.x * geometry.width) / 1920)),
    y: geometry.y + Math.min(geometry.height - 1, roundHalfUp((point.y * geometry.height) / 1080)),
  };
}

/**
 * A client position over the picture whose screen pixel on the host lies outside every
 * box of `windows` (so that the host's click lands on the bare root window), scanning
 * the grid from its bottom right corner; null when there is none.
 */
export function clickTargetOutside(picture, geometry, windows) {
  const outside = (x, y) => windows.every((w) => x < w.left || x >= w.right || y < w.top || y >= w.bottom);
  for (let gy = 1070; gy >= 10; gy -= 40) {
    for (let gx = 1900; gx >= 10; gx -= 40) {
      const cx = Math.round(picture.left + (gx * picture.width) / 1920);
      const cy = Math.round(picture.top + (gy * picture.height) / 1080);
      const mapped = screenOf(grid(picture, cx, cy), geometry);
      if (outside(mapped.x, mapped.y)) return { cx, cy, mapped };
    }
  }
  return null;
}

/** The pointer of the display, from XQueryPointer. */
export async function pointer(display) {
  const { code, stdout, stderr } = await run('xdotool', ['getmouselocation', '--shell'], {
    env: { ...process.env, DISPLAY: display },
  });
  assert.equal(code, 0, stderr);
  const fields = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  return { x: Number(fields.X), y: Number(fields.Y) };
}

/** Waits until the pointer on `display` stands at `at`, and returns where it stands. */
export function waitForPointerAt(display, at) {
  return waitFor(
    async () => {
      const now = await pointer(display);
      return now.x === at.x && now.y === at.y ? now : null;
    },
    `the pointer at ${JSON.stringify(at)}`,
    15_000,
    100,
  );
}

/** The screen box of an application instance's top-level window. */
export async function windowBox(app) {
  const id = await app.windowId();
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id], {
    env: { ...process.env, DISPLAY: app.display },
  });
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  return { left: g.X, top: g.Y, right: g.X + g.WIDTH, bottom: g.Y + g.HEIGHT };
}
