// CPU use of the running program, measured from /proc over a window of real time.
//   idle:      both pages loaded, pill idle, nothing recording (default 60 s)
//   recording: the pill in "recording" with audio:level events at 30 Hz (default 20 s)
// Usage (inside the rig): node bench/overlay/cpu.mjs idle|recording [seconds]
// Prints one line per process (main program, each web renderer, other helpers) and the total, as
// percent of one core averaged over the window.
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp } from '../../tests/e2e/lib/app.mjs';

const mode = process.argv[2] ?? 'idle';
const seconds = Number(process.argv[3] ?? (mode === 'idle' ? 60 : 20));
const ticksPerSecond = 100; // USER_HZ on Linux

function children(pid) {
  const out = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      for (const c of readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/))
        if (c) out.push(Number(c), ...children(Number(c)));
    } catch {
      /* gone */
    }
  }
  return out;
}

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

function label(pid, root) {
  if (pid === root) return 'velmora (main)';
  // Chromium rewrites its process title: arguments may be separated by spaces, not NULs.
  const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  const type = cmd.find((a) => a.startsWith('--type='));
  const client = cmd.find((a) => a.startsWith('--renderer-client-id='));
  return `${cmd[0].split('/').pop()} ${type ? type.slice(7) : ''} ${client ? `#${client.split('=')[1]}` : ''}`.trim();
}

function sample(root) {
  const m = new Map();
  for (const pid of [root, ...children(root)]) {
    try {
      m.set(pid, { ticks: cpuTicks(pid), label: label(pid, root) });
    } catch {
      /* exited */
    }
  }
  return m;
}

const app = await launchApp();
try {
  const main = await app.page('index.html');
  const overlay = await app.page('overlay.html');
  await app.waitForLog(/Overlay initialised/);
  await delay(5000); // start-up work settles
  if (mode === 'recording') {
    // The same events a recording sends: the state, then a level every 33 ms.
    await main.evaluate(`(async () => {
      await velmora.emit('overlay:state', 'recording');
      window.__levels = setInterval(() => velmora.emit('audio:level', 0.01 + Math.random() * 0.05), 33);
    })()`);
    await delay(1000);
    const pill = await overlay.evaluate("document.getElementById('pill').className");
    if (pill !== 'recording') throw new Error(`pill is ${pill}`);
  }
  const before = sample(app.proc.pid);
  const t0 = process.hrtime.bigint();
  await delay(seconds * 1000);
  const after = sample(app.proc.pid);
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  let total = 0;
  console.log(`mode=${mode} window=${elapsed.toFixed(1)}s`);
  for (const [pid, a] of after) {
    const b = before.get(pid);
    if (!b) continue;
    const pct = ((a.ticks - b.ticks) / ticksPerSecond / elapsed) * 100;
    total += pct;
    console.log(`  ${a.label.padEnd(40)} pid ${String(pid).padEnd(7)} ${pct.toFixed(2)} %`);
  }
  console.log(`  ${'total'.padEnd(52)} ${total.toFixed(2)} % of one core`);
  if (mode === 'recording') await main.evaluate('clearInterval(window.__levels)');
} finally {
  await app.stop();
}
