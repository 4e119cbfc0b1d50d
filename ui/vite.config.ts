import { defineConfig, type Plugin } from 'vitest/config';
import preact from '@preact/preset-vite';

/**
 * Preloads the bundled typeface from the entry page: without it the browser finds
 * the font only after the script has built the view, and holds the first text
 * paint until the font has arrived.
 */
function preloadFonts(): Plugin {
  return {
    name: 'orvanta-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const fonts = Object.keys(context.bundle ?? {}).filter((file) => file.endsWith('.woff2'));
        return fonts.map((file) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The page runs inside Qt WebEngine 6.4, which is Chromium 102: every script and
// style feature must exist there (no CSS nesting, :has(), color-mix() or oklch()).
export default defineConfig({
  plugins: [preact({ prerender: { enabled: false } }), preloadFonts()],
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
    setupFiles: ['src/testing/settleEffects.ts', 'src/testing/indexedDbGlobals.ts'],
  },
});
