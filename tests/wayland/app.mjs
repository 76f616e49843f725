// What the Wayland tiers with the real program share: the program started signed in as a guest
// against the reference service with its main page noting the transcription events, the first
// dictation after the start (its shortcut may not be registered yet), and a dictation whose
// release is followed by the focus moving to another window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp } from '../e2e/lib/app.mjs';
import {
  rememberPreferences,
  sentenceWav,
  speak,
  startServiceBehindProxy,
  storeGuestSession,
  until,
  whileAnswersWait,
} from '../e2e/lib/dictation.mjs';

export const SENTENCE = 'hello world this is a test';
export const RECORDING = 'start_recording: recording!';

const WATCH = `(() => {
  if (window.__seen) return true;
  window.__seen = [];
  for (const name of ['transcribe:done', 'transcribe:error', 'transcribe:type_failed'])
    velmora.listen(name, (e) => window.__seen.push({ name, payload: e.payload }));
  return true;
})()`;

/** The transcription events the main page has noted since the last `forgetSeen`. */
export const seen = (main) => main.evaluate('window.__seen');
export const forgetSeen = (main) => main.evaluate('(window.__seen.length = 0, true)');
/** How many recordings the program has started. */
export const recordings = (app) => app.log.split(RECORDING).length - 1;

/** The log line that names the session the program chose; there is one. */
export function sessionLine(app) {
  const lines = app.log.split('\n').filter((l) => l.includes('session: '));
  assert.equal(lines.length, 1, app.log);
  return lines[0];
}

/** The service (behind a proxy that can hold its answers back: `proxy.gate`, closed with the
 * service) and the program signed in to it as a guest (with `preferences` kept from an earlier
 * run, if given), its main page on the dashboard noting the transcription events. */
export async function startProgram({ preferences } = {}) {
  const service = await startServiceBehindProxy();
  await storeGuestSession(service);
  if (preferences) await rememberPreferences(preferences);
  const app = await launchApp({ env: { VELMORA_PAGE_CONSOLE: '1' } });
  const main = await app.page('index.html');
  await main.evaluate(WATCH);
  await until(
    () => main.evaluate('!!document.querySelector(".dashboard:not(.loading-screen)")'),
    30000,
    'the dashboard',
  );
  return { service, app, main };
}

/** Holds the shortcut (`hold(during)`) until it starts a recording (it is registered once the
 * dashboard shows, so a first hold may come before it), and waits for that first, short dictation
 * to end. */
export async function firstDictation({ app, main, hold }) {
  await until(
    async () => {
      const before = recordings(app);
      await hold(() => until(() => recordings(app) > before, 1500, 'a recording').catch(() => {}));
      return recordings(app) > before;
    },
    20000,
    'the shortcut to start a recording',
  );
  const last = () => app.log.slice(app.log.lastIndexOf(RECORDING));
  await until(() => /stop_recording|Microphone released/.test(last()), 10000, 'the first recording to stop');
  // It ends with no samples, silent, or with its transcription's answer.
  await until(
    async () =>
      /Recording stopped: 0 samples|Recording was silent/.test(last()) || (await seen(main)).length > 0,
    10000,
    'the first dictation to end',
  ).catch((e) => assert.fail(`${e.message}; log: ${last()}`));
}

/** A dictation into `field` (which has the focus) after whose release `moveFocus()` gives the
 * focus to another window and resolves with it: nothing is typed into either window, the
 * program says so and the whole text is on the clipboard. */
export async function focusMovedAfterRelease({ app, main, service, field, hold, moveFocus }) {
  await forgetSeen(main);
  const typed = field.text();
  const logged = app.log.length;
  const before = recordings(app);
  // The words are still on their way until the focus has moved: the service's answer waits.
  const other = await whileAnswersWait(service.proxy, async () => {
    await hold(async () => {
      await until(() => recordings(app) > before, 5000, 'the recording to start');
      await speak(sentenceWav(SENTENCE));
    });
    // The focus at the release is noted; the user moves on.
    await until(() => app.log.slice(logged).includes('stop_recording: WAV size'), 10000, 'the release');
    return moveFocus();
  });
  const message = 'Focus moved to another window — typing stopped, copied to clipboard';
  await until(
    () => main.evaluate(`document.body.innerText.includes(${JSON.stringify(message)})`),
    30000,
    'the message on the main window',
  );
  const done = (await seen(main)).find((e) => e.name === 'transcribe:done');
  assert.match(done?.payload.polishedText ?? '', /hello|world|test/i);
  const copied = execFileSync('wl-paste', ['--no-newline'], { encoding: 'utf8', timeout: 5000 });
  assert.equal(copied, done.payload.polishedText, 'the whole text on the clipboard');
  assert.equal(other.text(), '', 'nothing typed into the window the focus moved to');
  assert.equal(field.text(), typed, 'no tokens came before the move');
  assert.match(app.log.slice(logged), /The focus moved to another window: typing stops/);
}
