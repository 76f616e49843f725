// Timers of the main page while its window is hidden: after the window has been hidden for a while
// (default 330 s, past the five minutes after which Chromium throttles hidden pages hardest), one
// dictation against a slow service (its answer held back 25 s) must show its first wait message at
// 10 s after the key release and then one every 3 s. Prints when each message came and whether the
// page saw itself hidden, then shown and hidden again with the window.
//
//   VELMORA_EXE=build/ci/velmora tests/rig/with-rig.sh -- node bench/hidden-timers.mjs [hidden seconds]
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { holdShortcut, now, run, sentenceWav, speak, until } from '../tests/e2e/lib/dictation.mjs';
import { openDashboard } from './lib/dictate.mjs';
import { enterOwnNetwork, startBench } from './lib/setup.mjs';

enterOwnNetwork(import.meta.url);

const hiddenSeconds = Number(process.argv[2] ?? 330);
const bench = await startBench({ proxyOptions: { holdResponseMs: 25000 } });
const { field } = bench;
const app = await launchApp();
try {
  const main = await openDashboard(app);
  await main.evaluate(`(() => {
    window.__v = [];
    document.addEventListener('visibilitychange', () => window.__v.push(document.visibilityState));
    window.__m = [];
    velmora.listen('overlay:message', (e) => window.__m.push({ at: performance.timeOrigin + performance.now(), text: e.payload.text }));
    // A chained timer as the wait messages use, to see the page's own clock.
    window.__ticks = [];
    const tick = () => { window.__ticks.push(performance.timeOrigin + performance.now()); setTimeout(tick, 3000); };
    tick();
    return true;
  })()`);
  console.log(
    `main window hidden: document.hidden=${await main.evaluate('document.hidden')}; waiting ${hiddenSeconds} s`,
  );
  await delay(hiddenSeconds * 1000);
  const ticks = await main.evaluate('window.__ticks.slice(-8)');
  const gaps = ticks.slice(1).map((t, i) => ((t - ticks[i]) / 1000).toFixed(1));
  console.log(`last gaps of a chained 3 s timer after ${hiddenSeconds} s hidden: ${gaps.join(', ')} s`);

  await field.focus();
  let up = 0;
  await holdShortcut(() => speak(sentenceWav('hello world this is a test')));
  up = now();
  await until(() => main.evaluate('window.__m.length >= 4'), 60000, 'four wait messages');
  await delay(4000);
  const messages = await main.evaluate('window.__m');
  console.log(
    `wait messages after the release: ${messages.map((m) => ((m.at - up) / 1000).toFixed(1)).join(', ')} s`,
  );

  run('xdotool', 'search', '--name', '^Velmora$'); // the main window exists
  await main.evaluate('velmora.invoke("show_main_window")');
  await until(() => main.evaluate('!document.hidden'), 5000, 'the page to see itself shown');
  const win = run('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$').split('\n')[0];
  run('xdotool', 'windowactivate', '--sync', win);
  run('xdotool', 'key', '--clearmodifiers', 'alt+F4');
  await until(() => main.evaluate('document.hidden'), 5000, 'the page to see itself hidden');
  console.log(`visibility changes seen by the page: ${(await main.evaluate('window.__v')).join(' -> ')}`);
} finally {
  await app.stop();
  await bench.close();
}
