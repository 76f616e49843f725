// The real program in a headless KDE Plasma session (kwin + the KDE portal): the shortcut is held
// through a RemoteDesktop portal session of the test's own (as the user's keyboard reaches kwin),
// a sentence is spoken into the rig's virtual microphone, the reference service answers on
// loopback, and the words arrive in a native Wayland text field of our own.
//   tests/rig/with-rig.sh -- tests/rig/with-kde.sh -- node --test tests/wayland/kde/
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { exePath } from '../../e2e/lib/app.mjs';
import { inOwnNetwork, sentenceWav, speak, until } from '../../e2e/lib/dictation.mjs';
import {
  SENTENCE,
  firstDictation,
  focusMovedAfterRelease,
  forgetSeen,
  recordings,
  seen,
  sessionLine,
  startProgram,
} from '../app.mjs';

const CTRL_SHIFT_SPACE = ['29', '42', '57']; // Linux key codes
const buildDir = () => dirname(resolve(exePath()));
const probePath = () =>
  process.env.VELMORA_PROBE ?? join(buildDir(), 'tests', 'wayland', 'velmora_platform_probe');

/** Our text field as a native Wayland window; `active` follows its keyboard focus. */
async function openKdeField() {
  const bin = process.env.VELMORA_TEST_FIELD ?? join(buildDir(), 'tests', 'velmora_test_field');
  const dir = mkdtempSync(join(tmpdir(), 'velmora-field-'));
  const file = join(dir, 'text');
  const proc = spawn(bin, [file], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, QT_QPA_PLATFORM: 'wayland' },
  });
  const field = {
    out: '',
    active: false,
    text: () => (existsSync(file) ? readFileSync(file, 'utf8') : ''),
    async close() {
      const gone = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await gone;
      rmSync(dir, { recursive: true, force: true });
    },
  };
  proc.stdout.on('data', (c) => {
    field.out += c;
    for (const m of String(c).matchAll(/^(active|inactive)$/gm)) field.active = m[1] === 'active';
  });
  await until(() => /ready \d+/.test(field.out), 15000, 'the text field');
  return field;
}

/** Holds the keys down through the portal while `during()` runs, then lets them go. */
async function holdKeys(during, codes = CTRL_SHIFT_SPACE) {
  const proc = spawn(probePath(), ['hold', ...codes], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (c) => (out += c));
  const exited = new Promise((r) => proc.once('exit', r));
  await until(() => /^(down|error.*)$/m.test(out) || proc.exitCode !== null, 15000, 'the keys to go down');
  assert.match(out, /^down$/m, out);
  try {
    await during();
  } finally {
    proc.stdin.end('up\n');
    await exited;
  }
  assert.equal(proc.exitCode, 0, out);
}

/** The process that owns the desktop portal's bus name. */
function portalPid() {
  const reply = execFileSync(
    'dbus-send',
    [
      '--session',
      '--print-reply',
      '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus',
      'org.freedesktop.DBus.GetConnectionUnixProcessID',
      'string:org.freedesktop.portal.Desktop',
    ],
    { encoding: 'utf8' },
  );
  return Number(/uint32 (\d+)/.exec(reply)[1]);
}

if (process.env.XDG_CURRENT_DESKTOP !== 'KDE' || !process.env.WAYLAND_DISPLAY) {
  test('KDE tier with the program', { skip: 'needs tests/rig/with-kde.sh' }, () => {});
} else if (!inOwnNetwork(fileURLToPath(import.meta.url))) {
  describe('Velmora in a KDE Plasma session', () => {
    let service;
    let field;
    let app;
    let main;
    let portal; // the portal started again by the last test

    before(async () => {
      ({ service, app, main } = await startProgram());
      // Opened last, the field is the window kwin gives the keyboard to.
      field = await openKdeField();
      await until(() => field.active, 10000, 'the field to have the keyboard focus');
    });

    after(async () => {
      if (portal) {
        const gone = new Promise((r) => portal.once('exit', r));
        portal.kill('SIGTERM');
        await gone;
      }
      await app?.stop();
      await field?.close();
      await service?.close();
    });

    test('the session is chosen once: the portal for the shortcut, keys or paste for typing', () => {
      assert.match(
        sessionLine(app),
        /session: wayland \(.*KDE\): shortcut by GlobalShortcuts portal \(hold to talk\), typing by keys in the user's layout, else paste/,
      );
    });

    test('hold the shortcut, speak, let go: the words arrive in the native field', async () => {
      await firstDictation({ app, main, hold: holdKeys });
      await forgetSeen(main);

      const typed = field.text();
      const before = recordings(app);
      await holdKeys(async () => {
        await until(() => recordings(app) > before, 5000, 'the recording to start');
        await speak(sentenceWav(SENTENCE));
        assert.ok(field.active, 'the field has the keyboard focus at release');
      });
      // Only this dictation has words (an event of the silent one may still come in).
      const done = await until(
        async () => (await seen(main)).find((e) => e.name === 'transcribe:done' && e.payload?.polishedText),
        30000,
        'the transcription',
      ).catch(async (e) => assert.fail(`${e.message}; events: ${JSON.stringify(await seen(main))}`));
      const text = done.payload.polishedText;
      assert.ok(/hello|world|test/i.test(text), `a word of the sentence in "${text}"`);
      await until(
        () => field.text() === typed + text,
        10000,
        `the field to end with "${text}" (has "${field.text()}")`,
      );
    });

    test('the focus moved to another native window after the release: nothing typed there, the whole text on the clipboard', async (t) => {
      await until(() => field.active, 10000, 'the field to have the keyboard focus');
      let other;
      try {
        // A new window takes the keyboard after the release.
        await focusMovedAfterRelease({
          app,
          main,
          service,
          field,
          hold: holdKeys,
          moveFocus: async () => {
            other = await openKdeField();
            await until(() => other.active, 10000, 'the new window to have the keyboard focus');
            return other;
          },
        });
        // KWin's first report came before the first release asked for the active window.
        const followed = app.log.match(/active window: followed through a KWin script.*$/m)?.[0];
        assert.match(followed ?? app.log, /first report after \d+ ms/);
        t.diagnostic(followed);
      } finally {
        await other?.close();
      }
    });

    // Last: it replaces the rig's portal.
    test('the portal goes away: the dashboard says hold to talk stopped, and stops once it is back', async () => {
      const notice = () => main.evaluate('document.querySelector(".shortcut-lost")?.textContent ?? null');
      assert.equal(await notice(), null);
      process.kill(portalPid(), 'SIGTERM');
      const shown = await until(notice, 10000, 'the notice');
      assert.match(shown, /Shortcut stopped working: the desktop portal went away\./);
      assert.match(shown, /velmora --toggle-dictation/);
      // Its successor, as D-Bus activation would start it in a desktop session.
      portal = spawn('/usr/libexec/xdg-desktop-portal', [], { stdio: 'ignore' });
      await until(async () => (await notice()) === null, 20000, 'the notice to go');
    });
  });
}
