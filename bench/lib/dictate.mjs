// One dictation of the real program as the dictation benchmarks drive it: the dashboard opened
// signed in as a guest, the main page timing what it hears, and a dictation from key down to the
// first typed character, with the timing proxy's view of the upload (tests/e2e/lib/dictation.mjs).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { holdShortcut, now, run, speak, until } from '../../tests/e2e/lib/dictation.mjs';

const SENTENCE = 'please send the quarterly report to the finance team before friday';

/** The bench sentence (flite) repeated to fill `seconds`, 48 kHz stereo over a faint noise floor. */
export function speechWav(seconds) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-bench-'));
  const raw = join(dir, 'raw.wav');
  const one = join(dir, 'one.wav');
  const wav = join(dir, `speech-${seconds}.wav`);
  run('flite', '-voice', 'kal16', '-t', SENTENCE, '-o', raw);
  run('sox', raw, '-r', '48000', '-c', '2', '-b', '16', one, 'pad', '0.3', '0.2');
  const len = Number(run('soxi', '-D', one));
  const repeats = Math.max(0, Math.ceil(seconds / len) - 1);
  const speech = join(dir, 'speech.wav');
  run('sox', one, speech, 'repeat', String(repeats), 'trim', '0', String(seconds));
  const noise = join(dir, 'noise.wav');
  run(
    'sox',
    '-n',
    '-r',
    '48000',
    '-c',
    '2',
    '-b',
    '16',
    noise,
    'synth',
    String(seconds),
    'pinknoise',
    'vol',
    '0.02',
  );
  run('sox', '-m', speech, noise, wav);
  return wav;
}

/** Waits for the main page to show the dashboard. */
export async function dashboardShown(main) {
  await until(
    () => main.evaluate('document.body.innerText.toLowerCase().includes("recent transcriptions")'),
    30000,
    'the dashboard',
  );
}

/** The main page on the dashboard, past the first-launch introduction. Returns the page. */
export async function openDashboard(app) {
  let main = await app.page('index.html');
  await main.evaluate('(localStorage.setItem("velmora:autostart", "true"), true)');
  await main.evaluate('(location.reload(), true)');
  main = await app.page('index.html');
  await dashboardShown(main);
  return main;
}

/** Makes the main page note when it saw the recording start, the first sound, the release and the outcome. */
export async function timeDictations(main) {
  await main.evaluate(`(() => {
    window.__t = { recording: [], level: [], done: [], released: [], error: [] };
    // Resolves once the dictation has an outcome: one awaited call instead of polling the page.
    window.__outcome = () => new Promise((resolve) => {
      const check = () => (window.__t.done.length || window.__t.error.length ? resolve(window.__t) : setTimeout(check, 20));
      check();
    });
    const at = () => performance.timeOrigin + performance.now();
    new MutationObserver(() => { if (document.body.innerText.includes('Recording...')) window.__t.recording.push(at()); })
      .observe(document.body, { subtree: true, childList: true, characterData: true });
    velmora.listen('audio:level', (e) => { if (e.payload > 0) window.__t.level.push(at()); });
    velmora.listen('transcribe:done', (e) => window.__t.done.push({ at: at(), text: e.payload.polishedText }));
    velmora.listen('global-shortcut:released', () => window.__t.released.push(at()));
    velmora.listen('transcribe:error', (e) => window.__t.error.push(String(e.payload)));
    return true;
  })()`);
}

/**
 * Dictates `wav` into the focused field and waits for the first typed character. `hold(during)`
 * holds the shortcut while `during` runs (xdotool on X11; `holdKeys` of tests/wayland/sway.mjs on
 * sway). Returns the timings in ms (wall clock): `down`, `keyUp` (the release was about to be
 * sent), what the page saw (`t`), the proxy's `request`, the first `char`, or `failed` with the
 * reason.
 */
export async function dictateOnce({ main, field, proxy, wav, hold = holdShortcut }) {
  await field.focus();
  await main.evaluate('(Object.values(window.__t).forEach((l) => (l.length = 0)), true)');
  const requestsBefore = proxy.requests.length;
  const changesBefore = field.changes.length;
  const playing = speak(wav);
  await delay(150);
  const down = now();
  let keyUp = 0;
  await hold(async () => {
    await playing;
    keyUp = now();
  });
  const t = await Promise.race([
    main.evaluate('window.__outcome()'),
    delay(150000, null, { ref: false }).then(() => {
      throw new Error('timed out after 150 s waiting for the transcription');
    }),
  ]);
  // The request that answered: a live request dropped at the release (another level asked for)
  // comes first and gives no token, the whole upload that follows does.
  const request =
    proxy.requests.slice(requestsBefore).find((r) => r.firstToken) ?? proxy.requests[requestsBefore];
  const up = t.released[0];
  const out = { down, keyUp, up, t, request };
  if (!t.done.length) return { ...out, failed: `the service failed: ${t.error[0]}` };
  const char = await until(
    () => field.changes.slice(changesBefore).find((c) => c > up),
    10000,
    'a typed character',
  );
  if (!request?.firstToken) return { ...out, char, failed: `no token seen (${t.done[0].text})` };
  return { ...out, char };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** The 90th percentile (nearest rank) of figures in ms, as text. */
export const p90 = (xs) =>
  xs.length ? [...xs].sort((a, b) => a - b)[Math.ceil(0.9 * xs.length) - 1].toFixed(1) : 'n/a';

/** Median [min-max] n=… of figures in ms. */
export const fmt = (xs) =>
  xs.length
    ? `${median(xs).toFixed(1)} ms [${Math.min(...xs).toFixed(1)}-${Math.max(...xs).toFixed(1)}] n=${xs.length}`
    : 'n/a';
