// Front-end figures: the main page's bundle size (JS + CSS, gzip, fonts and images excluded) and
// the first paint of the sign-in screen in headless Chromium, from navigation start.
// Usage (from web/): node bench/measure.mjs [runs=21]
import { build } from 'vite';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, serveFolder } from './pages.mjs';

const runs = Number(process.argv[2] ?? 21);
const dist = await mkdtemp(join(tmpdir(), 'velmora-measure-'));
process.env.VITE_SERVICE_ORIGIN ??= 'http://127.0.0.1:8787';
await build({ logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });

const html = await readFile(join(dist, 'index.html'), 'utf8');
const assets = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
let raw = 0;
let gz = 0;
for (const a of assets) {
  const bytes = await readFile(join(dist, a));
  raw += bytes.length;
  gz += gzipSync(bytes, { level: 9 }).length;
}
const fonts = (await readdir(join(dist, 'fonts'))).length;

const { server, url } = await serveFolder(dist);
const browser = await launchChromium();
const paint = [];
const contentful = [];
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext({ viewport: { width: 520, height: 750 } });
  await context.addInitScript(() => {
    window.velmora = {
      invoke: () => Promise.resolve(null),
      listen: () => Promise.resolve(() => {}),
      emit: () => Promise.resolve(),
      emitTo: () => Promise.resolve(),
    };
  });
  const page = await context.newPage();
  await page.goto(url);
  await page.getByRole('heading', { name: 'Velmora' }).waitFor();
  const entries = await page.evaluate(
    () =>
      new Promise((ok) => {
        const read = () =>
          Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
        const now = read();
        if (now['first-contentful-paint'] !== undefined) return ok(now);
        new PerformanceObserver(() => ok(read())).observe({ type: 'paint', buffered: true });
      }),
  );
  paint.push(entries['first-paint']);
  contentful.push(entries['first-contentful-paint']);
  await context.close();
}
await browser.close();
server.close();
await rm(dist, { recursive: true, force: true });

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
console.log(`bundle: ${assets.join(', ')}`);
console.log(
  `bundle JS+CSS: ${(raw / 1024).toFixed(1)} KiB raw, ${(gz / 1024).toFixed(1)} KiB gzip (fonts: ${fonts} files, not counted)`,
);
console.log(
  `first paint (sign-in screen, ${runs} loads): median ${median(paint).toFixed(0)} ms; first contentful paint median ${median(contentful).toFixed(0)} ms (min ${Math.min(...contentful).toFixed(0)}, max ${Math.max(...contentful).toFixed(0)})`,
);
