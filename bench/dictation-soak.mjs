// Memory of the real program over many dictations: the program dictates N sentences (~3.5 s each,
// back to back) into a field of our own with the reference service, and every K dictations prints
// the PSS and anonymous memory of each of its processes (the program, the web engine's renderer,
// GPU and utility processes), the program's malloc heap, and the pages' JavaScript heap and DOM
// counts. Before the first dictation it prints the same with the main window shown on the
// dashboard and with the window hidden. At the end: release -> first character, median over the
// run, beside the machine's load.
//
//   VELMORA_EXE=build/ci/velmora tests/rig/with-rig.sh -- node bench/dictation-soak.mjs [N=200] [K=20] [--hidden] [--gc]
//
// --hidden  dictate with the main window hidden (default: shown, on the dashboard, behind the field)
// --gc      collect the pages' garbage before each reading (to see what is still reachable; a user's
//           program does not do this, so the figures to report are without it)
// --maps=DIR  also copy each process's /proc/PID/smaps into DIR at each reading (to diff mappings)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { setTimeout as delay } from 'node:timers/promises';
import { exePath, launchApp } from '../tests/e2e/lib/app.mjs';
import { run, runAsync, sentenceWav, until } from '../tests/e2e/lib/dictation.mjs';
import { enterOwnNetwork, startBench } from './lib/setup.mjs';
import { dashboardShown, dictateOnce, fmt, median, openDashboard, timeDictations } from './lib/dictate.mjs';
import { descendants, mib, pageMemory, processKind, processMemory } from './lib/memory.mjs';

enterOwnNetwork(import.meta.url);

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'));
const [dictations = 200, every = 20] = process.argv
  .slice(2)
  .filter((a) => !a.startsWith('--'))
  .map(Number);
const dictateHidden = flags.includes('--hidden');
const gc = flags.includes('--gc');
const mapsDir = flags.find((f) => f.startsWith('--maps='))?.slice(7);
const SENTENCE = 'please send the quarterly report to the finance team before friday';
const SETTLE_MS = 5000; // the status line clears 3 s after a dictation

const bench = await startBench();
const { proxy, field } = bench;

function printReading(label, m, p) {
  const kinds = Object.entries(m.kinds)
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([k, v]) => `${k}${v.processes > 1 ? `×${v.processes}` : ''} ${mib(v.pss)}/${mib(v.anon)}`)
    .join('  ');
  const js = !p
    ? ''
    : `; pages: JS heap ${mib(p.heapUsed)}/${mib(p.heapTotal)}, ` +
      `DOM nodes ${p.nodes}, listeners ${p.listeners}, documents ${p.documents}`;
  console.log(
    `${label.padEnd(26)} PSS ${mib(m.total.pss)} MiB (resident once ${m.total.unique === null ? '?' : mib(m.total.unique)}, ` +
      `anon ${mib(m.total.anon)}, swap ${mib(m.total.swap)}, ` +
      `${m.total.processes} processes)  per kind PSS/anon: ${kinds}`,
  );
  console.log(
    `${''.padEnd(26)} program heap: brk ${mib(m.program.brkHeap)}, other anon ${mib(m.program.otherAnon)}${js}`,
  );
}

// A first launch leaves the introduction behind (a stored preference); the figures come from later
// launches that open straight on the dashboard, as a returning user's program does.
{
  const first = await launchApp();
  try {
    await openDashboard(first);
  } finally {
    await first.stop();
  }
}
// The idle program as its user has it, without the DevTools server the readings below need: as it
// starts (main window hidden), then with the main window shown by a second launch.
{
  const plain = await launchApp({ env: { QTWEBENGINE_REMOTE_DEBUGGING: undefined } });
  try {
    await plain.waitForLog(/Overlay initialised/, 30000);
    await delay(15000);
    printReading('idle, hidden, no DevTools', processMemory(plain.proc.pid));
    await runAsync(exePath());
    await delay(10000);
    printReading('idle, shown, no DevTools', processMemory(plain.proc.pid));
  } finally {
    await plain.stop();
  }
}
const app = await launchApp();
const rows = [];
// Both pages share one renderer and its JavaScript heap, so either page reads the same figures.
async function reading(label, page) {
  const m = processMemory(app.proc.pid);
  const p = await pageMemory(page, { gc });
  rows.push({ label, m, p });
  printReading(label, m, p);
  if (mapsDir) {
    mkdirSync(mapsDir, { recursive: true });
    for (const pid of descendants(app.proc.pid))
      writeFileSync(
        `${mapsDir}/${label.replace(/\W+/g, '-')}.${processKind(pid, app.proc.pid)}.${pid}`,
        readFileSync(`/proc/${pid}/smaps`),
      );
  }
}

const mainWindowShown = (main) => main.evaluate('!document.hidden');
async function hideMainWindow(main) {
  const win = run('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$').split('\n')[0];
  run('xdotool', 'windowactivate', '--sync', win);
  run('xdotool', 'key', '--clearmodifiers', 'alt+F4');
  await until(async () => !(await mainWindowShown(main)), 5000, 'the main window to hide');
}

try {
  const main = await app.page('index.html');
  await dashboardShown(main);
  await main.evaluate('velmora.invoke("show_main_window")');
  await until(() => mainWindowShown(main), 5000, 'the main window to show');
  await delay(10000); // start-up work (the recent list, the session) done, the engine idle
  await reading('idle, shown', main);
  await hideMainWindow(main);
  await delay(10000);
  await reading('idle, hidden', main);
  if (!dictateHidden) {
    await main.evaluate('velmora.invoke("show_main_window")');
    await until(() => mainWindowShown(main), 5000, 'the main window to show');
  }

  await timeDictations(main);
  const wav = sentenceWav(SENTENCE);
  const total = [];
  const failures = [];
  const started = Date.now();
  for (let i = 1; i <= dictations; i++) {
    const r = await dictateOnce({ main, field, proxy, wav });
    if (r.failed) failures.push(`dictation ${i}: ${r.failed}`);
    else total.push(r.char - r.up);
    if (i % every === 0) {
      await delay(SETTLE_MS);
      const recent = total.slice(-every);
      console.log(
        `dictations ${i - every + 1}-${i}: release -> first character ${fmt(recent)}, ` +
          `failures so far ${failures.length}, load ${loadavg()[0].toFixed(1)}`,
      );
      await reading(`after ${i}`, main);
    } else {
      await delay(1500); // as the latency benchmark: the status clears, the field settles
    }
  }
  const minutes = (Date.now() - started) / 60000;
  const first = rows.find((r) => r.label === `after ${every}`);
  const last = rows.at(-1);
  console.log(
    `\n${dictations} dictations in ${minutes.toFixed(1)} min, main window ${dictateHidden ? 'hidden' : 'shown'}`,
  );
  console.log(`release -> first character: ${fmt(total)}`);
  console.log(
    `load average at the end (1, 5, 15 min): ${loadavg()
      .map((x) => x.toFixed(1))
      .join(', ')}`,
  );
  if (first && last !== first) {
    // Resident-once and anonymous memory do not depend on other programs sharing the engine's pages,
    // so they are the figures to compare; PSS only means something on a quiet machine.
    const change = (what, key) => {
      const a = first.m.total[key];
      const b = last.m.total[key];
      if (a === null || b === null) return `${what} ?`;
      return `${what} ${mib(a)} -> ${mib(b)} MiB (${(b - a >= 0 ? '+' : '') + mib(b - a)})`;
    };
    console.log(
      `${first.label} -> ${last.label}: ${change('resident once', 'unique')}, ${change('anonymous', 'anon')}, ` +
        `${change('PSS', 'pss')}`,
    );
  }
  if (failures.length) console.log(`failures (${failures.length}):\n  ${failures.join('\n  ')}`);
} finally {
  await app.stop();
  await bench.close();
}
