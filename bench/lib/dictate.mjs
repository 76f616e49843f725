// One dictation of the real program as the dictation benchmarks drive it: the dashboard opened
// signed in as a guest, the main page timing what it hears, and a dictation from key down to the
// first typed character, with the timing proxy's view of the upload (tests/e2e/lib/dictation.mjs).
import { setTimeout as delay } from 'node:timers/promises';
import { holdShortcut, now, speak, until } from '../../tests/e2e/lib/dictation.mjs';

/** The main page on the dashboard, past the first-launch introduction. Returns the page. */
export async function openDashboard(app) {
  let main = await app.page('index.html');
  await main.evaluate('(localStorage.setItem("velmora:autostart", "true"), true)');
  await main.evaluate('(location.reload(), true)');
  main = await app.page('index.html');
  await until(
    () => main.evaluate('document.body.innerText.toLowerCase().includes("recent transcriptions")'),
    30000,
    'the dashboard',
  );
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
 * Dictates `wav` into the focused field and waits for the first typed character. Returns the
 * timings in ms (wall clock): `down`, `keyUp` (xdotool started the release), what the page saw
 * (`t`), the proxy's `request`, the first `char`, or `failed` with the reason.
 */
export async function dictateOnce({ main, field, proxy, wav }) {
  await field.focus();
  await main.evaluate('(Object.values(window.__t).forEach((l) => (l.length = 0)), true)');
  const requestsBefore = proxy.requests.length;
  const changesBefore = field.changes.length;
  const playing = speak(wav);
  await delay(150);
  const down = now();
  let keyUp = 0;
  await holdShortcut(async () => {
    await playing;
    keyUp = now();
  });
  const t = await Promise.race([
    main.evaluate('window.__outcome()'),
    delay(150000, null, { ref: false }).then(() => {
      throw new Error('timed out after 150 s waiting for the transcription');
    }),
  ]);
  const request = proxy.requests[requestsBefore];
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

/** Median [min-max] n=… of figures in ms. */
export const fmt = (xs) =>
  xs.length
    ? `${median(xs).toFixed(1)} ms [${Math.min(...xs).toFixed(1)}-${Math.max(...xs).toFixed(1)}] n=${xs.length}`
    : 'n/a';
