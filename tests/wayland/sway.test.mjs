// The sway tier: the real program in a headless sway session, typing into a native Wayland text
// field of our own. The shortcut is held on a virtual keyboard, a sentence is spoken into the rig's
// virtual microphone, and the reference service answers on loopback.
//   tests/rig/with-rig.sh --no-desktop -- tests/rig/with-sway.sh -- node --test tests/wayland/
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { exePath } from '../e2e/lib/app.mjs';
import { inOwnNetwork, sentenceWav, speak, until } from '../e2e/lib/dictation.mjs';
import {
  SENTENCE,
  firstDictation,
  focusMovedAfterRelease,
  forgetSeen,
  recordings,
  seen,
  sessionLine,
  startProgram,
} from './app.mjs';
import { holdKeys, openWaylandField, wtype } from './sway.mjs';

if (!process.env.SWAYSOCK) {
  test('sway tier', { skip: 'needs tests/rig/with-sway.sh' }, () => {});
} else if (!inOwnNetwork(fileURLToPath(import.meta.url))) {
  describe('Velmora in a sway session', () => {
    let service;
    let field;
    let app;
    let main;
    const typeText = (text) =>
      main.evaluate(`velmora.invoke("type_text", { text: ${JSON.stringify(text)} })`);
    /** Waits for the field to hold `expected`, text `i` of a series being the last typed. */
    const fieldHolds = (expected, i) =>
      until(
        () => field.text() === expected,
        5000,
        `text ${i} whole (has ${JSON.stringify(field.text().slice(-30))})`,
      );

    /** One dictation: `hold(during)` starts it, runs `during` and ends it; resolves with the text. */
    async function dictate(hold) {
      await field.focus();
      await forgetSeen(main);
      const before = recordings(app);
      const typed = field.text();
      await hold(async () => {
        await until(() => recordings(app) > before, 5000, 'the recording to start');
        await speak(sentenceWav(SENTENCE));
        assert.ok(field.focused(), 'the field has the focus at release');
      });
      const done = await until(
        async () => (await seen(main)).find((e) => e.name.startsWith('transcribe:')),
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
      field = await openWaylandField();
      ({ service, app, main } = await startProgram({ preferences: { 'velmora:autostart': 'true' } }));
    });

    after(async () => {
      await app?.stop();
      await field?.close();
      await service?.close();
    });

    test('the session is chosen once and named in one log line', () => {
      assert.match(
        sessionLine(app),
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
      await firstDictation({ app, main, hold: holdKeys });
      const text = await dictate(holdKeys);
      assert.ok(/hello|world|test/i.test(text), `a word of the sentence in "${text}"`);
    });

    test('the Unicode table is typed exactly into the native field', async () => {
      await field.focus();
      const table = 'café — ü € ß\nnaïve 日本語 中文 😀 🎉 Ωμέγα';
      const before = field.text();
      assert.equal(await typeText(table), null);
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
        await typeText(text);
        expected += text;
        await fieldHolds(expected, i);
      }
    });

    test('50 texts that each begin with a character the keymap lacks: that first character arrives', async () => {
      // Each text's first character needs a new keymap, so its key is the first after the upload.
      await field.focus();
      let expected = field.text();
      for (let i = 0; i < 50; i++) {
        const text = `${String.fromCodePoint(0x4e00 + 7 * i)}${i} `;
        await typeText(text);
        expected += text;
        await fieldHolds(expected, i);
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
        await focusMovedAfterRelease({
          app,
          main,
          service,
          field,
          hold: holdKeys,
          moveFocus: async () => {
            other.requestFocus();
            await until(() => other.focused(), 5000, 'the other window to have the focus');
            return other;
          },
        });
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
