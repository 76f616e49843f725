// The sway tier: the real program in a headless sway session, typing into a native Wayland text
// field of our own. The shortcut is held on a virtual keyboard, a sentence is spoken into the rig's
// virtual microphone, and the reference service answers on loopback.
//   tests/rig/with-rig.sh --no-desktop -- tests/rig/with-sway.sh -- node --test tests/wayland/
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { exePath, launchApp } from '../e2e/lib/app.mjs';
import {
  inOwnNetwork,
  rememberPreferences,
  sentenceWav,
  speak,
  startService,
  storeGuestSession,
  until,
} from '../e2e/lib/dictation.mjs';
import { holdKeys, openWaylandField, wtype } from './sway.mjs';

const SENTENCE = 'hello world this is a test';
const RECORDING = 'start_recording: recording!';

const WATCH = `(() => {
  if (window.__seen) return true;
  window.__seen = [];
  for (const name of ['transcribe:done', 'transcribe:error', 'transcribe:type_failed'])
    velmora.listen(name, (e) => window.__seen.push({ name, payload: e.payload }));
  return true;
})()`;

if (!process.env.SWAYSOCK) {
  test('sway tier', { skip: 'needs tests/rig/with-sway.sh' }, () => {});
} else if (!inOwnNetwork(fileURLToPath(import.meta.url))) {
  describe('Velmora in a sway session', () => {
    let service;
    let field;
    let app;
    let main;
    const seen = () => main.evaluate('window.__seen');
    const recordings = () => app.log.split(RECORDING).length - 1;
    const dashboard = () =>
      until(
        () => main.evaluate('!!document.querySelector(".dashboard:not(.loading-screen)")'),
        30000,
        'the dashboard',
      );

    /** One dictation: `hold(during)` starts it, runs `during` and ends it; resolves with the text. */
    async function dictate(hold) {
      await field.focus();
      await main.evaluate('(window.__seen.length = 0, true)');
      const before = recordings();
      const typed = field.text();
      await hold(async () => {
        await until(() => recordings() > before, 5000, 'the recording to start');
        await speak(sentenceWav(SENTENCE));
        assert.ok(field.focused(), 'the field has the focus at release');
      });
      const done = await until(
        async () => (await seen()).find((e) => e.name.startsWith('transcribe:')),
        30000,
        'the transcription',
      );
      assert.equal(done.name, 'transcribe:done', JSON.stringify(done.payload));
      const text = done.payload.polishedText;
      await until(
        () => field.text() === typed + text,
        10000,
        `the field to end with "${text}" (has "${field.text()}")`,
      );
      return text;
    }

    before(async () => {
      service = await startService();
      field = await openWaylandField();
      await storeGuestSession(service);
      await rememberPreferences({ 'velmora:autostart': 'true' });
      app = await launchApp({ env: { VELMORA_PAGE_CONSOLE: '1' } });
      main = await app.page('index.html');
      await main.evaluate(WATCH);
      await dashboard();
    });

    after(async () => {
      await app?.stop();
      await field?.close();
      await service?.close();
    });

    test('the session is chosen once and named in one log line', () => {
      const lines = app.log.split('\n').filter((l) => l.includes('session: '));
      assert.equal(lines.length, 1, app.log);
      assert.match(
        lines[0],
        /session: sway \(WAYLAND_DISPLAY=.*\): shortcut by sway IPC bindings \(hold to talk\), typing by virtual keyboard/,
      );
    });

    test('the self-check names the backend and finds hold to talk and typing possible', async () => {
      const { stdout } = await promisify(execFile)(exePath(), ['--doctor']).catch((e) => e);
      assert.match(stdout, /ok +display +Wayland, sway \(/);
      assert.match(
        stdout,
        /ok +shortcut +CommandOrControl\+Shift\+Space was not tried: the Velmora that is running/,
      );
      assert.match(stdout, /ok +typing +a virtual keyboard of the compositor is ready/);
    });

    test('hold the shortcut, speak, let go: the words arrive in the native field', async () => {
      // The shortcut is registered once the dashboard shows; a first hold may come before it.
      await until(
        async () => {
          const before = recordings();
          await holdKeys(() => until(() => recordings() > before, 1500, 'a recording').catch(() => {}));
          return recordings() > before;
        },
        20000,
        'the shortcut to start a recording',
      );
      await until(
        () => /stop_recording|Microphone released/.test(app.log.slice(app.log.lastIndexOf(RECORDING))),
        10000,
        'the first recording to stop',
      );
      // That first, short dictation ends: no samples, silent, or its transcription answers.
      await until(
        async () =>
          /Recording stopped: 0 samples|Recording was silent/.test(
            app.log.slice(app.log.lastIndexOf(RECORDING)),
          ) || (await seen()).length > 0,
        10000,
        'the first dictation to end',
      ).catch((e) => assert.fail(`${e.message}; log: ${app.log.slice(app.log.lastIndexOf(RECORDING))}`));
      const text = await dictate(holdKeys);
      assert.ok(/hello|world|test/i.test(text), `a word of the sentence in "${text}"`);
    });

    test('the Unicode table is typed exactly into the native field', async () => {
      await field.focus();
      const table = 'café — ü € ß\nnaïve 日本語 中文 😀 🎉 Ωμέγα';
      const before = field.text();
      const reply = await main.evaluate(`velmora.invoke("type_text", { text: ${JSON.stringify(table)} })`);
      assert.equal(reply, null);
      await until(
        () => field.text() === before + table,
        10000,
        `the table (has ${JSON.stringify(field.text())})`,
      );
    });

    test('50 texts after another keyboard was used: no first character lost', async () => {
      await field.focus();
      let expected = field.text();
      for (let i = 0; i < 50; i++) {
        wtype('x'); // the user's own keyboard types between two dictations
        expected += 'x';
        const text = i % 2 ? `Ärger ${i}. ` : `first ${i}, `;
        await main.evaluate(`velmora.invoke("type_text", { text: ${JSON.stringify(text)} })`);
        expected += text;
        await until(
          () => field.text() === expected,
          5000,
          `text ${i} whole (has ${JSON.stringify(field.text().slice(-30))})`,
        );
      }
    });

    test('50 texts that each begin with a character the keymap lacks: that first character arrives', async () => {
      // Each text's first character needs a new keymap, so its key is the first after the upload.
      await field.focus();
      let expected = field.text();
      for (let i = 0; i < 50; i++) {
        const text = `${String.fromCodePoint(0x4e00 + 7 * i)}${i} `;
        await main.evaluate(`velmora.invoke("type_text", { text: ${JSON.stringify(text)} })`);
        expected += text;
        await until(
          () => field.text() === expected,
          5000,
          `text ${i} whole (has ${JSON.stringify(field.text().slice(-30))})`,
        );
      }
    });

    test('a clipboard write from the background arrives, and is read back by another program', async () => {
      const text = 'copié — 日本 🎉';
      await field.focus(); // the program's own windows do not have the focus
      const reply = await main.evaluate(
        `velmora.invoke("plugin:clipboard|write_text", { text: ${JSON.stringify(text)} })`,
      );
      assert.equal(reply, null);
      assert.equal(execFileSync('wl-paste', ['--no-newline'], { encoding: 'utf8' }), text);
    });

    test('the focus moved to another native window after the release: nothing typed there, the whole text on the clipboard', async () => {
      const other = await openWaylandField();
      try {
        await field.focus();
        await main.evaluate('(window.__seen.length = 0, true)');
        const typed = field.text();
        const logged = app.log.length;
        const before = recordings();
        await holdKeys(async () => {
          await until(() => recordings() > before, 5000, 'the recording to start');
          await speak(sentenceWav(SENTENCE));
        });
        // The focus at the release is noted; the user moves on while the words are on their way.
        await until(() => app.log.slice(logged).includes('stop_recording: WAV size'), 10000, 'the release');
        other.requestFocus();
        await until(() => other.focused(), 5000, 'the other window to have the focus');
        const message = 'Focus moved to another window — typing stopped, copied to clipboard';
        await until(
          () => main.evaluate(`document.body.innerText.includes(${JSON.stringify(message)})`),
          30000,
          'the message on the main window',
        );
        const copied = execFileSync('wl-paste', ['--no-newline'], { encoding: 'utf8' });
        assert.match(copied, /hello|world|test/i);
        const done = (await seen()).find((e) => e.name === 'transcribe:done');
        assert.equal(copied, done?.payload.polishedText, 'the whole text on the clipboard');
        assert.equal(other.text(), '', 'nothing typed into the window the focus moved to');
        assert.equal(field.text(), typed, 'no tokens came before the move');
        assert.match(app.log.slice(logged), /The focus moved to another window: typing stops/);
      } finally {
        await other.close();
      }
    });

    test('toggle switch: the first call starts a dictation, the second ends it', async () => {
      const toggle = () => promisify(execFile)(exePath(), ['--toggle-dictation']);
      const text = await dictate(async (during) => {
        await toggle();
        await during();
        await toggle();
      });
      assert.ok(/hello|world|test/i.test(text), `a word of the sentence in "${text}"`);
    });
  });
}
