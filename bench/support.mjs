// What the benchmarks share: leaving early on a machine that cannot run one, the
// figures of a series of samples, and the paced input that the latency benchmarks
// send from the viewer's page.

/** Ends the benchmark with `code` when `missing` says what this machine lacks. */
export function exitIfMissing(name, missing, { code = 2 } = {}) {
  if (!missing) return;
  (code === 0 ? console.log : console.error)(`bench/${name}: cannot run: ${missing}`);
  process.exit(code);
}

/** The middle value, or the mean of the two middle values. */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** The nearest-rank quantile `q` of ascending `sorted`. */
export const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];

/** Nearest-rank median and p99 of `values`, with their extremes. */
export function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: quantile(sorted, 0.5), p99: quantile(sorted, 0.99), min: sorted[0], max: sorted[sorted.length - 1] };
}

// Page functions: each runs in the viewer's page on its own, so it uses nothing from here.

/** A move over the video to each point, `pace` ms apart; returns the dispatch times. */
export function runMoves({ videoId, points, pace }) {
  const video = document.getElementById(videoId);
  const sent = [];
  return new Promise((resolve) => {
    let i = 0;
    const step = () => {
      if (i === points.length) return resolve(sent);
      const [clientX, clientY] = points[i];
      sent.push(performance.timeOrigin + performance.now());
      video.dispatchEvent(new MouseEvent('mousemove', { clientX, clientY, bubbles: true }));
      i++;
      setTimeout(step, pace);
    };
    step();
  });
}

/** Raw frames on `window.__bench.control`, paced like the moves; returns the send times. */
export function runRaw({ count, pace }) {
  const sent = [];
  return new Promise((resolve) => {
    let i = 0;
    const step = () => {
      if (i === count) return resolve(sent);
      sent.push(performance.timeOrigin + performance.now());
      window.__bench.control.send(`{"type":"bench","seq":${i},"x":960,"y":540}`);
      i++;
      setTimeout(step, pace);
    };
    step();
  });
}
