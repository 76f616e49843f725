// Dictation latency of the real program: key release to the first character in the focused field,
// split into release -> first upload byte (client), upload -> first token (service) and token ->
// character (client) for a whole upload, and release -> the live body's end (client), body's end
// -> first token (service) and token -> character for a live one; and key down -> start_recording
// returned at the page and -> first captured sound at the page (the first audio level above zero).
//
//   VELMORA_EXE=build/ci/velmora tests/rig/with-rig.sh -- node bench/dictation-latency.mjs [runs] [seconds...]
//
// Defaults: 10 runs of 3 s. Every other dictation runs with the live upload refused at the proxy,
// so the whole-upload path (the recording sent after the release) is measured beside the live one
// (the recording sent while the key is held) in the same run and at the same load; the one-minute
// load average is printed beside each figure. Each dictation holds Ctrl+Shift+Space while a flite sentence (repeated
// to fill the hold, over a faint noise floor) plays into the virtual microphone. The program talks
// to the reference service through a timing proxy on the build's service address, in a private
// network namespace (so that address is free). Figures are medians with [min-max].
import { loadavg } from 'node:os';
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { enterOwnNetwork, startBench } from './lib/setup.mjs';
import { dictateOnce, fmt, openDashboard, p90, speechWav, timeDictations } from './lib/dictate.mjs';

enterOwnNetwork(import.meta.url);

const runs = Number(process.argv[2] ?? 10);
const holds = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [3];
const bench = await startBench();
const { proxy, field } = bench;
const app = await launchApp();
try {
  const main = await openDashboard(app);
  await timeDictations(main);

  for (const seconds of holds) {
    const wav = speechWav(seconds);
    const blank = () => ({
      upload: [],
      service: [],
      typing: [],
      client: [],
      total: [],
      started: [],
      sound: [],
      keyToPage: [],
      load: [],
      bodyEnd: [],
      live: 0,
    });
    const figs = { live: blank(), upload: blank() };
    for (let i = 0; i < 2 * runs; i++) {
      const mode = i % 2 === 0 ? 'live' : 'upload';
      const fig = figs[mode];
      proxy.refuseLive = mode === 'upload';
      const { down, keyUp, up, t, request, char, failed } = await dictateOnce({ main, field, proxy, wav });
      fig.load.push(loadavg()[0]);
      // The release as the page heard it (the key's way from the X server to the page is
      // measured by the key-latency benchmark, and shown here from the moment xdotool started).
      fig.keyToPage.push(up - keyUp);
      if (t.recording.length) fig.started.push(t.recording[0] - down);
      const sound = t.level.find((x) => x > down);
      if (sound) fig.sound.push(sound - down);
      if (request?.live) fig.live++;
      if (request && !request.live) fig.upload.push(request.firstUpload - up);
      if (failed) {
        console.log(`run ${i + 1} (${mode}): ${failed}`);
        continue;
      }
      // The service's part starts where the request is complete: the upload's first byte (its body
      // follows at once), or the live body's end (its audio went out while the key was held).
      const serviceFrom = request.live ? request.lastUpload : request.firstUpload;
      if (request.live) fig.bodyEnd.push(request.lastUpload - up);
      fig.service.push(request.firstToken - serviceFrom);
      fig.client.push(serviceFrom - up + (char - request.firstToken));
      fig.typing.push(char - request.firstToken);
      fig.total.push(char - up);
      await delay(1500); // let the status clear and the field settle
    }
    for (const [mode, fig] of Object.entries(figs)) {
      const load = fig.load.length
        ? `${Math.min(...fig.load).toFixed(1)}-${Math.max(...fig.load).toFixed(1)}`
        : 'n/a';
      console.log(
        `\n${seconds} s recordings, ${runs} dictations, ${mode === 'live' ? `live (${fig.live} went live)` : 'whole upload'}, load ${load}:`,
      );
      console.log(`  release -> first character       ${fmt(fig.total)}  p90 ${p90(fig.total)} ms`);
      if (mode === 'upload') {
        console.log(`    release -> first upload byte   ${fmt(fig.upload)}   (client)`);
        console.log(`    upload -> first token          ${fmt(fig.service)}   (service)`);
      } else {
        console.log(`    release -> live body's end     ${fmt(fig.bodyEnd)}   (client)`);
        console.log(`    body's end -> first token      ${fmt(fig.service)}   (service)`);
      }
      console.log(`  client share                     ${fmt(fig.client)}  p90 ${p90(fig.client)} ms`);
      console.log(`    token -> character             ${fmt(fig.typing)}   (client)`);
      console.log(`  key up (xdotool started) -> release at the page  ${fmt(fig.keyToPage)}`);
      if (fig.started.length)
        console.log(`  key down -> start_recording returned (page)  ${fmt(fig.started)}`);
      if (fig.sound.length) console.log(`  key down -> first sound level at the page    ${fmt(fig.sound)}`);
    }
  }
} finally {
  await app.stop();
  await bench.close();
}
