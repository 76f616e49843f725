// Changing the dictation shortcut in the real program: the settings' shortcut editor in the main
// window captures Ctrl+Alt+K pressed with xdotool, and after the save that combination, held from
// anywhere, starts a recording while the old default no longer does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, openSettings } from './lib/app.mjs';
import { holdShortcut, run as x, until } from './lib/dictation.mjs';

const SECRET = ['service', 'com.velmora.desktop', 'account', 'auth_token'];

const RECORDING = 'start_recording: recording!';
const recordings = (app) => app.log.split(RECORDING).length - 1;

/** Holds `keys` (xdotool names) for a moment and lets go; true when a recording started meanwhile. */
async function holdStartsRecording(app, keys, waitMs) {
  const before = recordings(app);
  let started = false;
  await holdShortcut(async () => {
    started = await until(() => recordings(app) > before, waitMs, 'a recording').catch(() => false);
  }, keys);
  // The release ends the recording (and, with no service answering, the dictation fails).
  if (started)
    await until(
      () => /stop_recording|Microphone released/.test(app.log.slice(app.log.lastIndexOf(RECORDING))),
      10000,
      'the recording to stop',
    );
  return started;
}

test('a combination captured in the settings is registered instead of the default', async () => {
  // Any stored session does: with no service answering, it is kept and the dashboard shows.
  execFileSync('secret-tool', ['store', '--label=Velmora session token', ...SECRET], {
    input: 'rig-shortcut-session',
  });
  // A profile of its own: the notice about the default shortcut shows on a new one only, and the
  // captured shortcut stays out of the other tests' profile.
  const dataHome = mkdtempSync(join(tmpdir(), 'velmora-shortcut-'));
  const app = await launchApp({ env: { XDG_DATA_HOME: dataHome } });
  let page;
  try {
    page = await app.page('index.html');
    await until(
      () => page.evaluate('!!document.querySelector(".dashboard:not(.loading-screen)")'),
      30000,
      'the dashboard',
    );
    // The notice about the default shortcut comes first on a new profile.
    await until(
      () =>
        page.evaluate(`(() => {
      const gotIt = Array.from(document.querySelectorAll(".shortcut-notice button")).find((b) => b.textContent === "Got it");
      gotIt?.click();
      return !!gotIt;
    })()`),
      10000,
      'the shortcut notice',
    );

    // The default is registered once the dashboard shows (retried: registration follows the screen).
    await until(
      () => holdStartsRecording(app, ['ctrl', 'shift', 'space'], 1500),
      20000,
      'the default shortcut to record',
    );

    await page.evaluate('velmora.invoke("show_main_window")');
    const window = await until(
      () => {
        try {
          return x('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$').split('\n')[0];
        } catch {
          return null;
        }
      },
      10000,
      'the main window',
    );
    x('xdotool', 'windowactivate', '--sync', window);
    await openSettings(page);
    await until(
      () => page.evaluate('!!document.querySelector(".shortcut-box")'),
      5000,
      'the shortcut editor',
    );
    await page.evaluate('(document.querySelector(".shortcut-box").click(), true)');
    await until(
      () => page.evaluate('document.activeElement?.classList.contains("shortcut-capture") ?? false'),
      5000,
      'the capture field',
    );

    x('xdotool', 'key', '--clearmodifiers', 'ctrl+alt+k');
    const caps = await until(
      async () => {
        const shown = await page.evaluate(
          'Array.from(document.querySelectorAll(".shortcut-capture .key-cap"), (k) => k.textContent).join(" ")',
        );
        return shown === 'Ctrl Alt K' && shown;
      },
      5000,
      'the captured keys',
    );
    assert.equal(caps, 'Ctrl Alt K');
    await page.evaluate(`(document.querySelector('button[aria-label="Save shortcut"]')
      .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })), true)`);
    await until(() => page.evaluate('!!document.querySelector(".shortcut-box")'), 5000, 'the capture to end');
    assert.equal(await page.evaluate('localStorage.getItem("velmora:shortcut")'), 'CommandOrControl+Alt+K');

    // Held from anywhere: the main window goes away first.
    await page.evaluate('(document.querySelector(\'button[aria-label="Close"]\').click(), true)');
    x('xdotool', 'key', 'alt+F4');
    await until(
      () => holdStartsRecording(app, ['ctrl', 'alt', 'k'], 1500),
      20000,
      'the new shortcut to record',
    );
    assert.equal(
      await holdStartsRecording(app, ['ctrl', 'shift', 'space'], 2000),
      false,
      'the old default still records',
    );
  } finally {
    await app.stop();
    rmSync(dataHome, { recursive: true, force: true });
    execFileSync('secret-tool', ['clear', ...SECRET]);
  }
});
