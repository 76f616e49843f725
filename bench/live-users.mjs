// Users dictating at once against one reference service, and what each dictation costs the
// service. Every round, USERS clients (bench/transcribe/live_clients.cpp: the program's own
// encoder, encode-worker pacing, chunked live request and event parser) speak SECONDS of the
// dictation benchmarks' recording in real time and let go at the same instant; each times its
// release -> first token event and -> done. Rounds alternate between the live path (the
// recording streamed while the key is held) and the whole upload at the release, on the same
// recording, so both paths are measured in the same minutes.
//
//   VELMORA_EXE=build/ci/velmora node bench/live-users.mjs [users=4] [rounds=10] [seconds=10] [modes=live,upload] [--visible-memory] [--service-log]
//
// Per round the service's CPU (utime + stime of /proc/PID/stat) and its peak resident memory
// above the resident memory before the round (VmHWM after, reset through /proc/PID/clear_refs
// before: needs root or the service's owner) are read; CPU is given per second of audio. The
// one-minute load average is printed beside every figure; --service-log prints the service's log
// at the end (which pieces were recognised before each release). No display or sound server needed.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { exePath, freePort } from '../tests/e2e/lib/app.mjs';
import { guestToken, run, startService } from '../tests/e2e/lib/dictation.mjs';
import { fmt, median, p90, speechWav } from './lib/dictate.mjs';

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'));
const args = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const users = Number(args[0] ?? 4);
const rounds = Number(args[1] ?? 10);
const seconds = Number(args[2] ?? 10);
const modes = (args[3] ?? 'live,upload').split(',');
// glibc raises its mmap threshold each time a large block is freed, so after the first dictation
// a dictation's large buffers come from memory the heap already holds and its peak hardly shows.
// --visible-memory pins the threshold at its starting value (128 KiB): every block that large is
// mapped when allocated and given back when freed, so the peak above the round's start is what
// the dictation's large buffers took.
const serviceEnv = flags.includes('--visible-memory')
  ? { GLIBC_TUNABLES: 'glibc.malloc.mmap_threshold=131072' }
  : {};
const clients =
  process.env.VELMORA_LIVE_CLIENTS ??
  join(dirname(resolve(exePath())), 'bench', 'transcribe', 'velmora_live_clients');

const TICK_MS = 1000 / 100; // clock ticks of /proc/PID/stat (USER_HZ)
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS; // utime, stime
}
const statusKiB = (pid, key) =>
  Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

/** One round: every client's timings (ms from its release), or throws with the clients' output. */
function round(api, audio, mode, tokens) {
  return new Promise((ok, fail) => {
    const args = ['--api', api, '--audio', audio, '--mode', mode, ...tokens];
    const child = spawn(clients, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (err += c));
    child.on('error', fail);
    child.on('exit', (code) => {
      const results = out
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l));
      if (code !== 0 || results.length !== tokens.length)
        fail(new Error(`${mode} round failed (exit ${code}):\n${out}${err}`));
      else ok(results);
    });
  });
}

const service = await startService({ port: await freePort(), env: serviceEnv });
const pid = service.pid;
try {
  const tokens = [];
  for (let i = 0; i < users; i++) tokens.push(await guestToken(service));
  const wav = speechWav(seconds);
  const audio = wav.replace(/\.wav$/, '.f32');
  run('sox', wav, '-t', 'f32', audio);
  const api = `${service.origin}/api/v1`;

  const figs = Object.fromEntries(
    modes.map((m) => [
      m,
      {
        slowest: [],
        all: [],
        done: [],
        bodyEnd: [],
        service: [],
        cpu: [],
        peak: [],
        load: [],
        texts: new Set(),
      },
    ]),
  );
  // One unmeasured round of each path first: the decoders' first use, the store's first writes.
  for (const mode of modes) await round(api, audio, mode, tokens);
  const rssStart = statusKiB(pid, 'VmRSS');
  for (let r = 0; r < rounds; r++) {
    for (const mode of modes) {
      const fig = figs[mode];
      const rssBefore = statusKiB(pid, 'VmRSS');
      resetPeak(pid);
      const cpuBefore = cpuMs(pid);
      const results = await round(api, audio, mode, tokens);
      fig.cpu.push((cpuMs(pid) - cpuBefore) / (users * seconds));
      fig.peak.push((statusKiB(pid, 'VmHWM') - rssBefore) / 1024);
      fig.load.push(loadavg()[0]);
      const firsts = results.map((c) => c.firstToken);
      fig.slowest.push(Math.max(...firsts));
      fig.all.push(...firsts);
      fig.done.push(Math.max(...results.map((c) => c.done)));
      if (mode === 'live') {
        fig.bodyEnd.push(...results.map((c) => c.bodyEnd));
        fig.service.push(Math.max(...results.map((c) => c.firstToken - c.bodyEnd)));
      }
      results.forEach((c) => fig.texts.add(c.text));
      console.log(
        `round ${r + 1} ${mode}: first token ${firsts.map((x) => x.toFixed(0)).join(' ')} ms, load ${loadavg()[0].toFixed(1)}`,
      );
    }
  }

  const ends = service.log.match(/event=live_end [^\n]*/g) ?? [];
  if (flags.includes('--service-log')) console.log(`\nservice log:\n${service.log}`);
  const count = (key) => ends.map((l) => Number(new RegExp(`${key}=(\\d+)`).exec(l)?.[1] ?? NaN));
  console.log(
    `\n${users} users, ${seconds} s each, ${rounds} rounds; service at ${service.origin} (pid ${pid})`,
  );
  for (const [mode, fig] of Object.entries(figs)) {
    const load = `${Math.min(...fig.load).toFixed(1)}-${Math.max(...fig.load).toFixed(1)}`;
    console.log(`\n${mode === 'live' ? 'live' : 'whole upload'}, load ${load}:`);
    console.log(
      `  release -> first token, slowest of ${users} per round   ${fmt(fig.slowest)}  p90 ${p90(fig.slowest)} ms`,
    );
    console.log(`  release -> first token, every client            ${fmt(fig.all)}  p90 ${p90(fig.all)} ms`);
    console.log(`  release -> done, slowest per round              ${fmt(fig.done)}`);
    if (fig.bodyEnd.length) {
      console.log(`  release -> body sent (client)                   ${fmt(fig.bodyEnd)}`);
      console.log(
        `  body sent -> first token, slowest per round     ${fmt(fig.service)}  p90 ${p90(fig.service)} ms`,
      );
    }
    console.log(`  service CPU per second of audio                 ${fmt(fig.cpu)}`);
    console.log(
      `  service peak resident memory above the round's start, per round (MiB)  ${median(fig.peak).toFixed(1)} [${Math.min(...fig.peak).toFixed(1)}-${Math.max(...fig.peak).toFixed(1)}]`,
    );
    console.log(`  texts: ${fig.texts.size} distinct`);
  }
  if (ends.length) {
    const fmtCounts = (xs) => `${median(xs)} [${Math.min(...xs)}-${Math.max(...xs)}]`;
    console.log(
      `\nlive dictations (service log, ${ends.length}): pieces ${fmtCounts(count('pieces'))}, ` +
        `recognised before the end ${fmtCounts(count('ready'))}, left for the release ${fmtCounts(count('tail'))}`,
    );
  }
  console.log(
    `service resident memory: ${(rssStart / 1024).toFixed(1)} MiB after the unmeasured rounds, ` +
      `${(statusKiB(pid, 'VmRSS') / 1024).toFixed(1)} MiB at the end${serviceEnv.GLIBC_TUNABLES ? ` (${serviceEnv.GLIBC_TUNABLES})` : ''}`,
  );
} finally {
  await service.close();
}
