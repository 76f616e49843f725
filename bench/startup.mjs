// Launch of the real program to both pages having run their scripts (navigation timing's
// DOMContentLoaded of index.html and overlay.html), median of N launches; then the idle memory of
// all the program's processes (PSS) after both pages have loaded and settled.
// Run inside the rig:  VELMORA_EXE=build/dev/velmora tests/rig/with-rig.sh --no-pulse -- node bench/startup.mjs [N]
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { descendants, smaps } from './lib/memory.mjs';

const runs = Number(process.argv[2] ?? 7);
const scriptDone = (page) =>
  page.evaluate(
    'performance.timeOrigin + performance.getEntriesByType("navigation")[0].domContentLoadedEventStart',
  );

const times = [];
let memory = null;
for (let i = 0; i < runs; i++) {
  const started = Date.now();
  const app = await launchApp();
  try {
    const [main, overlay] = await Promise.all([app.page('index.html'), app.page('overlay.html')]);
    const ready = Math.max(await scriptDone(main), await scriptDone(overlay));
    times.push(ready - started);
    if (i === runs - 1) {
      await delay(5000); // let start-up work finish before reading idle memory
      const pids = descendants(app.proc.pid);
      memory = { processes: pids.length, pssMiB: pids.reduce((s, p) => s + smaps(p).pss, 0) / 1024 };
    }
  } finally {
    await app.stop();
  }
}
times.sort((a, b) => a - b);
console.log(
  `launch to both pages' scripts: median ${times[Math.floor(times.length / 2)]} ms ` +
    `(min ${times[0]}, max ${times.at(-1)}, n=${runs})`,
);
console.log(`idle memory: ${memory.pssMiB.toFixed(1)} MiB PSS over ${memory.processes} processes`);
