// The first dictation after the program starts: key release to the first character in the focused
// field, for a returning user whose enhancement level (Light, kept from an earlier run) is not the
// service's default. Each run starts the program, waits for the dashboard and the shortcut,
// dictates once and stops the program, so every figure is a first dictation.
//
//   VELMORA_EXE=build/ci/velmora [VELMORA_EXE_BEFORE=other/velmora] \
//     tests/rig/with-rig.sh -- node bench/first-dictation-latency.mjs [runs] [seconds]
//
// Defaults: 10 runs of 10 s. With VELMORA_EXE_BEFORE the two programs alternate run by run, at the
// same load; the one-minute load average is printed beside each figure. The dictation is as in
// dictation-latency.mjs (flite sentence over a faint noise floor, through the timing proxy), and
// "went live" counts the dictations whose recording went to the service while the key was held.
import { loadavg } from 'node:os';
import { launchApp, pageStorageHolds } from '../tests/e2e/lib/app.mjs';
import { until } from '../tests/e2e/lib/dictation.mjs';
import { enterOwnNetwork, startBench } from './lib/setup.mjs';
import {
  dashboardShown,
  dictateOnce,
  fmt,
  openDashboard,
  p90,
  speechWav,
  timeDictations,
} from './lib/dictate.mjs';

enterOwnNetwork(import.meta.url);

const runs = Number(process.argv[2] ?? 10);
const seconds = Number(process.argv[3] ?? 10);
const programs = [['after', process.env.VELMORA_EXE]];
if (process.env.VELMORA_EXE_BEFORE) programs.unshift(['before', process.env.VELMORA_EXE_BEFORE]);

const bench = await startBench();
const { proxy, field } = bench;
try {
  // The earlier run: the dashboard reached once, the level chosen.
  const first = await launchApp({ exe: programs.at(-1)[1] });
  const page = await openDashboard(first);
  await page.evaluate('(localStorage.setItem("velmora:enhancement_level", "LIGHT"), true)');
  await until(() => pageStorageHolds('velmora:enhancement_level'), 20000, 'the level on disk');
  await first.stop();

  const wav = speechWav(seconds);
  const figs = Object.fromEntries(programs.map(([name]) => [name, { total: [], load: [], live: 0, n: 0 }]));
  for (let i = 0; i < runs * programs.length; i++) {
    const [name, exe] = programs[i % programs.length];
    const fig = figs[name];
    const app = await launchApp({ exe });
    try {
      const main = await app.page('index.html');
      await dashboardShown(main);
      await app.waitForLog(/global-shortcut|register/i, 20000).catch(() => {});
      await timeDictations(main);
      const { up, request, char, failed } = await dictateOnce({ main, field, proxy, wav });
      fig.load.push(loadavg()[0]);
      fig.n++;
      if (request?.live) fig.live++;
      if (failed) console.log(`run ${i + 1} (${name}): ${failed}`);
      else {
        fig.total.push(char - up);
        console.log(
          `run ${i + 1} (${name}): ${request.live ? 'live' : 'whole upload'} ${(char - up).toFixed(1)} ms`,
        );
      }
    } catch (e) {
      console.log(`run ${i + 1} (${name}): ${e.message}`);
    } finally {
      await app.stop();
    }
  }
  for (const [name, exe] of programs) {
    const fig = figs[name];
    const load = `${Math.min(...fig.load).toFixed(1)}-${Math.max(...fig.load).toFixed(1)}`;
    console.log(
      `\n${name} (${exe}): first dictation after start, ${seconds} s, ${fig.live} of ${fig.n} went live, load ${load}`,
    );
    console.log(`  release -> first character  ${fmt(fig.total)}  p90 ${p90(fig.total)} ms`);
  }
} finally {
  await bench.close();
}
