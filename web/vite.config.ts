import { defineConfig } from 'vite';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The display face is declared as-is in the page (its files live at /fonts/ when supplied);
// injected after Vite's own processing so the build does not try to resolve the absent files.
const displayFace = () => ({
  name: 'velmora-display-face',
  transformIndexHtml: {
    order: 'post' as const,
    handler: (html: string, ctx: { filename: string }) =>
      ctx.filename.endsWith('index.html')
        ? html.replace(
            '</head>',
            `<style>${readFileSync(here('./src/styles/display-face.css'), 'utf8')}</style></head>`,
          )
        : html,
  },
});

// Two pages: the main window's app (index.html) and the indicator (overlay.html). The overlay page is
// a single self-contained file with classic inline style and script, so Vite passes it through as-is.
export default defineConfig({
  base: '/',
  plugins: [displayFace()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  resolve: {
    alias: [
      // One module per icon: the package's index pulls in every icon, which slows every build.
      {
        find: /^lucide-preact\/icons\/(.*)$/,
        replacement: here('./node_modules/lucide-preact/dist/esm/icons/$1.mjs'),
      },
    ],
  },
  build: {
    target: 'es2020',
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { index: here('./index.html'), overlay: here('./overlay.html') },
      output: {
        assetFileNames: (asset) =>
          /\.(woff2?|ttf|otf)$/.test(asset.names?.[0] ?? '')
            ? 'fonts/[name]-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
});
