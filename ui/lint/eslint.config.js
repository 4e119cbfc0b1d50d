// The front end's lint rules: typescript-eslint's recommended rules, and the direction
// of imports between the folders of src/ — shell <- session <- features <- app <- views
// (a folder imports only from the folders before it; main.tsx and the test fakes in
// src/testing may import from any of them).
import path from 'node:path';
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import tseslint from 'typescript-eslint';

const ui = path.resolve(import.meta.dirname, '..');
const layers = ['shell', 'session', 'features', 'app', 'views'];

/** Each folder may not import from the folders after it. */
const zones = layers.slice(0, -1).map((layer, index) => ({
  target: `./src/${layer}`,
  from: layers.slice(index + 1).map((later) => `./src/${later}`),
  message: `Imports run shell <- session <- features <- app <- views: ${layer}/ imports nothing after it.`,
}));

export default tseslint.config(
  { basePath: ui, ignores: ['dist/**', 'lint/**', 'node_modules/**'] },
  {
    basePath: ui,
    files: ['src/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { import: importPlugin },
    settings: { 'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } } },
    rules: {
      'import/no-restricted-paths': ['error', { basePath: ui, zones }],
      // A leading underscore names a parameter kept for its position or its type (mocks).
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
