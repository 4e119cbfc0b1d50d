// Preact runs effects after paint: a requestAnimationFrame raced against a 35 ms
// timeout whose callback calls cancelAnimationFrame. A test file that ends within
// those 35 ms lets the timeout fire after the DOM environment (and with it
// cancelAnimationFrame) has been torn down, which fails the run on a slow machine.
// Node fires timers in order of expiry, so waiting a little longer than Preact's
// timeout at the end of every file lets the pending ones run first.
import { afterAll } from 'vitest';

const PREACT_AFTER_PAINT_TIMEOUT_MS = 35;

afterAll(() => new Promise<void>((resolve) => setTimeout(resolve, PREACT_AFTER_PAINT_TIMEOUT_MS + 15)));
