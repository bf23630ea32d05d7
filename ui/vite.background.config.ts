// Vite build of the background script: one classic script the host evaluates without a web view, next to the page's build.
import { defineConfig, type Plugin } from 'vite';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('.', import.meta.url));

// The build script hands both builds the same options (an --outDir elsewhere, say), so an
// --emptyOutDir meant for the page's build reaches this one too; it would delete the page.
const keepThePage: Plugin = {
  name: 'pellora-keep-the-page',
  config: () => ({ build: { emptyOutDir: false } }),
};

export default defineConfig({
  root,
  clearScreen: false,
  // Nothing of the page's is copied: the page's build has filled the folder already.
  publicDir: false,
  plugins: [keepThePage],
  build: {
    outDir: 'dist',
    // Runs after the page's build, which empties the folder; this one only adds its file.
    emptyOutDir: false,
    target: 'es2022',
    lib: {
      entry: 'src/background.ts',
      // No imports, exports or import.meta are left: the host evaluates it as a plain script.
      formats: ['iife'],
      name: 'pelloraBackground',
      fileName: () => 'background.js',
    },
  },
});
