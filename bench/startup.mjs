// Launch of the real program to both pages having run their scripts (navigation timing's
// DOMContentLoaded of index.html and overlay.html), median of N launches, and the CPU time all the
// program's processes had used by then (steadier than the time on a loaded machine); then the
// idle memory of all the program's processes after both pages have loaded and settled: PSS, and
// the anonymous memory (the program's own, which other copies of the web engine on the machine
// do not change) of all of them and of the program's process alone.
// Run inside the rig:  VELMORA_EXE=build/dev/velmora tests/rig/with-rig.sh --no-pulse -- node bench/startup.mjs [N]
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { cpuMs, descendants, mib, processMemory } from './lib/memory.mjs';

const runs = Number(process.argv[2] ?? 7);
const scriptDone = (page) =>
  page.evaluate(
    'performance.timeOrigin + performance.getEntriesByType("navigation")[0].domContentLoadedEventStart',
  );

const times = [];
const cpu = [];
let memory = null;
for (let i = 0; i < runs; i++) {
  const started = Date.now();
  const app = await launchApp();
  try {
    const [main, overlay] = await Promise.all([app.page('index.html'), app.page('overlay.html')]);
    const ready = Math.max(await scriptDone(main), await scriptDone(overlay));
    times.push(ready - started);
    cpu.push(descendants(app.proc.pid).reduce((sum, pid) => sum + cpuMs(pid), 0));
    if (i === runs - 1) {
      await delay(5000); // let start-up work finish before reading idle memory
      memory = processMemory(app.proc.pid);
    }
  } finally {
    await app.stop();
  }
}
times.sort((a, b) => a - b);
cpu.sort((a, b) => a - b);
console.log(
  `launch to both pages' scripts: median ${times[Math.floor(times.length / 2)]} ms ` +
    `(min ${times[0]}, max ${times.at(-1)}, n=${runs}); ` +
    `CPU used by then: median ${cpu[Math.floor(cpu.length / 2)]} ms (min ${cpu[0]}, max ${cpu.at(-1)})`,
);
console.log(
  `idle memory: ${mib(memory.total.pss)} MiB PSS over ${memory.total.processes} processes; ` +
    `anonymous ${mib(memory.total.anon)} MiB, of which the program ${mib(memory.kinds.program?.anon ?? 0)} MiB`,
);
