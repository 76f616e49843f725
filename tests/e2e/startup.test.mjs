// Start-up of the real program in the rig: log filter, hidden main window, close-means-hide,
// a token stored before launch, restart, ending on request.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp, pageStorageHolds } from './lib/app.mjs';

const x = (...args) => execFileSync(args[0], args.slice(1), { encoding: 'utf8' }).trim();
// xdotool exits 1 when nothing matches, and can die of an X error when a window vanishes while
// it walks the tree; that is retried.
const visibleMainWindows = () => {
  for (let attempt = 0; ; attempt++) {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$').split('\n').filter(Boolean);
    } catch (e) {
      if (attempt < 5 && /X Error/.test(String(e.stderr))) continue;
      return [];
    }
  }
};
const secret = (...args) => execFileSync('secret-tool', args, { encoding: 'utf8' });
const storeSecret = (value) =>
  execFileSync(
    'secret-tool',
    ['store', '--label=Velmora session token', 'service', 'com.velmora.desktop', 'account', 'auth_token'],
    { input: value },
  );
const clearSecret = () => secret('clear', 'service', 'com.velmora.desktop', 'account', 'auth_token');

// A returning user: a stored session, so the page goes to the dashboard and leaves the window
// hidden (a fresh install shows the introduction, which brings the window forward).
test("a debug filter set before launch has no effect and a returning user's main window starts hidden", async () => {
  storeSecret('returning-user');
  const app = await launchApp({ env: { SPDLOG_LEVEL: 'debug' } });
  try {
    const main = await app.page('index.html');
    assert.equal(await main.evaluate('velmora.invoke("get_platform")'), 'linux');
    assert.match(app.log, /\[info\] starting Velmora 0\.1\.9/);
    assert.doesNotMatch(app.log, /debug records are enabled/);
    assert.doesNotMatch(app.log, /\[debug\]/);
    assert.deepEqual(visibleMainWindows(), []);
    assert.equal(await main.evaluate('document.title'), 'Velmora');
  } finally {
    await app.stop();
    clearSecret();
  }
});

test('closing the main window only hides it and keeps the page', async () => {
  const app = await launchApp();
  try {
    const main = await app.page('index.html');
    await main.evaluate('(window.marker = "kept", velmora.invoke("show_main_window"))');
    let windows = [];
    for (let i = 0; i < 100 && windows.length === 0; i++) {
      windows = visibleMainWindows();
      if (!windows.length) await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(windows.length, 1);
    // 520x750, or shorter where the screen's work area leaves less (the rig's panel does).
    const [, width, height] = x('xdotool', 'getwindowgeometry', windows[0]).match(/Geometry: (\d+)x(\d+)/);
    assert.equal(Number(width), 520);
    assert.ok(Number(height) >= 540 && Number(height) <= 750, `height ${height}`);
    // A close request from the window manager (openbox binds Alt+F4 to Close), pressed through the
    // focused window: sent to a window id (XSendEvent) it can leave a modifier down in the server.
    x('xdotool', 'windowactivate', '--sync', windows[0]);
    x('xdotool', 'key', 'alt+F4');
    for (let i = 0; i < 100 && visibleMainWindows().length; i++) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(visibleMainWindows(), []);
    assert.equal(app.proc.exitCode, null, 'still running');
    assert.equal(await main.evaluate('window.marker'), 'kept');
  } finally {
    await app.stop();
  }
});

test('a token stored before launch is in memory before the page asks; an empty one is not', async () => {
  for (const [stored, expected] of [
    ['tok-from-keychain', 'tok-from-keychain'],
    ['', null],
  ]) {
    storeSecret(stored);
    const app = await launchApp();
    try {
      const main = await app.page('index.html');
      assert.equal(await main.evaluate('velmora.invoke("get_auth_token")'), expected);
      assert.equal(await main.evaluate('velmora.invoke("get_stored_token")'), stored);
      assert.doesNotMatch(app.log, new RegExp(stored || '^$'));
    } finally {
      await app.stop();
      clearSecret();
    }
  }
});

test('a stored token the program refuses is dropped and the page gets past the loading screen', async () => {
  // An older install could keep a token with control characters, which set_auth_token refuses.
  const refused = 'old\u0007token';
  storeSecret(refused);
  const app = await launchApp();
  try {
    const main = await app.page('index.html');
    const left =
      'document.querySelector("main") !== null && document.querySelector(".loading-screen") === null';
    for (let i = 0; i < 300 && (await main.evaluate(left)) !== true; i++) await delay(50);
    assert.equal(await main.evaluate(left), true, 'still on the loading screen');
    assert.notEqual(await main.evaluate('velmora.invoke("get_stored_token")'), refused);
    assert.notEqual(await main.evaluate('velmora.invoke("get_auth_token")'), refused);
  } finally {
    await app.stop();
    try {
      clearSecret();
    } catch {
      /* the program deleted it: nothing to clear */
    }
  }
});

test('restart_app starts a new instance that stays up, and the old one exits with status 0', async () => {
  const app = await launchApp();
  let newPid = null;
  try {
    const main = await app.page('index.html');
    const oldPid = app.proc.pid;
    main.evaluate('velmora.invoke("restart_app")').catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
    // The successor writes to the same output; it must get through its own set-up and stay up
    // instead of being handed over to the instance that went away.
    await app.waitForLog(
      /starting Velmora 0\.1\.9 \(pid \d+\)[\s\S]*starting Velmora 0\.1\.9 \(pid \d+\)[\s\S]*Overlay initialised/,
      20000,
    );
    newPid = Number([...app.log.matchAll(/starting Velmora 0\.1\.9 \(pid (\d+)\)/g)].at(-1)[1]);
    assert.notEqual(newPid, oldPid);
    process.kill(newPid, 0);
  } finally {
    await app.stop();
    if (newPid)
      try {
        process.kill(newPid, 'SIGTERM');
      } catch {
        /* already gone */
      }
  }
});

// Logging out sends TERM, Ctrl+C in a terminal INT: either ends the program as Quit does, and a
// preference changed a moment before is on disk when it has gone, and there at the next start.
for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`a preference changed just before ${signal} is kept`, async () => {
    const mark = `kept-${signal}-${process.hrtime.bigint()}`;
    const app = await launchApp();
    let again = null;
    try {
      const main = await app.page('index.html');
      await main.evaluate(`(localStorage.setItem('velmora:probe', '${mark}'), true)`);
      assert.deepEqual(await app.stop(signal), { code: 0, signal: null });
      assert.match(app.log, /asked to end; quitting/);
      assert.ok(pageStorageHolds(mark), 'on disk when the program has ended');
      again = await launchApp();
      const page = await again.page('index.html');
      assert.equal(await page.evaluate(`localStorage.getItem('velmora:probe')`), mark);
    } finally {
      await app.stop();
      await again?.stop();
    }
  });
}

test('programs the app starts do not inherit its own rendering settings', async () => {
  // An xdg-open first in PATH stands in for the desktop's URL opener and records its environment.
  const dir = mkdtempSync(join(tmpdir(), 'velmora-env-'));
  const record = join(dir, 'environment');
  writeFileSync(
    join(dir, 'xdg-open'),
    `#!/bin/sh\nenv > "${record}.part" && mv "${record}.part" "${record}"\n`,
    { mode: 0o755 },
  );
  const app = await launchApp({
    env: { PATH: `${dir}:${process.env.PATH}`, QTWEBENGINE_CHROMIUM_FLAGS: '--lang=en' },
  });
  try {
    const main = await app.page('index.html');
    assert.equal(
      await main.evaluate('velmora.invoke("plugin:opener|open_url", {url: "https://example.com/env"})'),
      null,
    );
    for (let i = 0; i < 100 && !existsSync(record); i++) await delay(50);
    const child = Object.fromEntries(
      readFileSync(record, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
    );
    assert.equal(child.QTWEBENGINE_CHROMIUM_FLAGS, '--lang=en');
    assert.equal(child.QT_XCB_GL_INTEGRATION, undefined);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
