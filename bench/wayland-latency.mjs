// Key release -> first character in a native Wayland field on sway beside the same on X11. One run
// of this script is one session: on sway when SWAYSOCK is set (tests/rig/with-sway.sh: the program
// as a Wayland client, our field as a native Wayland window, the keys held on a virtual keyboard by
// velmora_hold_keys), else on the rig's X server (xdotool, the field as an X11 window). Each
// dictation is a whole upload (the live route refused at the timing proxy), so the release's path
// splits as in bench/dictation-latency.mjs: release -> first upload byte, upload -> first token
// (the service), token -> character; beside it the CPU time the program and sway used over each
// dictation (hold and transcription: what the service's recognition competed with on this
// machine). One JSON line per dictation is appended to OUT; `--summary OUT` prints both
// sessions' medians and p90 from it, and sway minus X11.
// bench/wayland-latency.sh runs the sessions alternately and then the summary.
//
//   node bench/wayland-latency.mjs RUNS SECONDS OUT      (inside the rig, or the rig and sway)
//   node bench/wayland-latency.mjs --summary OUT
import { appendFileSync, readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { holdShortcut, until } from '../tests/e2e/lib/dictation.mjs';
import { holdKeys, openWaylandField } from '../tests/wayland/sway.mjs';
import { dictateOnce, fmt, median, openDashboard, p90, speechWav, timeDictations } from './lib/dictate.mjs';
import { enterOwnNetwork, startBench } from './lib/setup.mjs';

// What each dictation gives, in ms: the release as the page heard it and as the keys were let go.
const FIGURES = [
  ['total', 'release (page) -> first character'],
  ['upload', '  release -> first upload byte (client)'],
  ['service', '  upload -> first token (service)'],
  ['typing', '  token -> character (client)'],
  ['client', 'client share'],
  ['keyToPage', 'keys let go -> release at the page'],
  ['keyTotal', 'keys let go -> first character'],
  ['programCpu', 'CPU of the program (all its processes)'],
  ['swayCpu', 'CPU of sway'],
];

/** CPU time (user + system, ms) of `pid` and its descendants now living (this kernel has no
 * /proc/PID/task/TID/children, so the parents are read from every process's stat). */
function cpuMs(pid) {
  const procs = new Map();
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const f = readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ');
      procs.set(name, { ppid: f[1], ms: ((Number(f[11]) + Number(f[12])) * 1000) / 100 }); // 1/100 s
    } catch {
      /* gone meanwhile */
    }
  }
  const total = (p) =>
    (procs.get(p)?.ms ?? 0) +
    [...procs].filter(([, v]) => v.ppid === p).reduce((sum, [child]) => sum + total(child), 0);
  return total(String(pid));
}

function summary(file) {
  const rows = readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
  const sessions = ['x11', 'sway'];
  const of = (session, key) => rows.filter((r) => r.session === session && r[key] != null).map((r) => r[key]);
  for (const session of sessions) {
    const load = of(session, 'load');
    const failed = rows.filter((r) => r.session === session && r.failed).length;
    console.log(
      `\n${session}: ${of(session, 'total').length} dictations (${failed} failed), load ` +
        (load.length ? `${Math.min(...load).toFixed(1)}-${Math.max(...load).toFixed(1)}` : 'n/a'),
    );
    for (const [key, name] of FIGURES)
      console.log(`  ${name.padEnd(42)} ${fmt(of(session, key))}  p90 ${p90(of(session, key))} ms`);
  }
  console.log('\nsway - x11 (medians):');
  for (const [key, name] of FIGURES) {
    const [x, s] = sessions.map((session) => of(session, key));
    if (x.length && s.length)
      console.log(`  ${name.padEnd(42)} ${(median(s) - median(x)).toFixed(1).padStart(8)} ms`);
  }
}

/** Holds the keys until the program starts a recording (its shortcut is registered once the
 * dashboard shows, so a first hold may come too early) and lets that first dictation go by. */
async function firstDictation(main, hold) {
  const reset = '(Object.values(window.__t).forEach((l) => (l.length = 0)), true)';
  const recording = () => main.evaluate('window.__t.recording.length > 0');
  await until(
    async () => {
      await main.evaluate(reset);
      await hold(() => until(recording, 1500, 'a recording').catch(() => {}));
      return recording();
    },
    30000,
    'the shortcut to start a recording',
  );
  await Promise.race([main.evaluate('window.__outcome()'), delay(15000)]);
  await delay(1000);
}

async function session(runs, seconds, out) {
  const sway = !!process.env.SWAYSOCK;
  const hold = sway ? (during) => holdKeys(during) : (during) => holdShortcut(during);
  const bench = await startBench({ open: sway ? openWaylandField : undefined });
  const { proxy, field } = bench;
  proxy.refuseLive = true;
  const app = await launchApp();
  try {
    if (sway && !/session: sway \(/.test(app.log)) await app.waitForLog(/session: sway \(/, 15000); // the program is a Wayland client of sway
    const main = await openDashboard(app);
    await timeDictations(main);
    const wav = speechWav(seconds);
    await firstDictation(main, hold);
    // sway's IPC socket is named after its pid (tests/rig/with-sway.sh).
    const swayPid = sway ? /\.(\d+)\.sock$/.exec(process.env.SWAYSOCK)?.[1] : null;
    for (let i = 0; i < runs; i++) {
      const cpuBefore = [cpuMs(app.proc.pid), swayPid ? cpuMs(swayPid) : 0];
      const { keyUp, up, request, char, failed } = await dictateOnce({ main, field, proxy, wav, hold });
      const row = { session: sway ? 'sway' : 'x11', seconds, load: loadavg()[0], keyToPage: up - keyUp };
      row.programCpu = cpuMs(app.proc.pid) - cpuBefore[0];
      if (swayPid) row.swayCpu = cpuMs(swayPid) - cpuBefore[1];
      if (failed) row.failed = failed;
      if (request && !request.live) row.upload = request.firstUpload - up;
      if (!failed && !request.live) {
        Object.assign(row, {
          total: char - up,
          keyTotal: char - keyUp,
          service: request.firstToken - request.firstUpload,
          typing: char - request.firstToken,
          client: request.firstUpload - up + (char - request.firstToken),
        });
      }
      appendFileSync(out, `${JSON.stringify(row)}\n`);
      console.log(`${row.session} ${i + 1}/${runs}: ${failed ?? `${row.total.toFixed(1)} ms`}`);
      await delay(1500); // let the status clear and the field settle
    }
  } finally {
    await app.stop();
    await bench.close();
  }
}

const args = process.argv.slice(2);
if (args[0] === '--summary') summary(args[1]);
else {
  enterOwnNetwork(import.meta.url);
  await session(Number(args[0] ?? 5), Number(args[1] ?? 3), args[2] ?? '/dev/null');
}
