import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The page runs inside Qt WebEngine 6.4, which is Chromium 102: every script and
// style feature must exist there (no CSS nesting, :has(), color-mix() or oklch()).
export default defineConfig({
  plugins: [preact({ prerender: { enabled: false } })],
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
