// The tray icon and the main window under Xvfb + openbox + tint2: icon embedded in the panel,
// menu on a click, "Open Velmora", "Send Feedback", "Retry last dictation" when the page says
// there is one, "Quit", taskbar entry only after the first bring-to-front, second launch and deep links.
// Run: tests/rig/with-rig.sh --no-pulse -- node --test tests/tray/rig/tray.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { launchApp, exePath } from '../../e2e/lib/app.mjs';
import { grab, rootProperty, run, stacking, until, windowInfo, windowProperty } from '../../overlay/rig/x11.mjs';

const hex = (id) => `0x${id.toString(16)}`;

// The program's windows of class "Velmora" (main window, tray icon, overlay), with their geometry.
function velmoraWindows() {
  let out = '';
  try { out = run('xdotool', ['search', '--class', '^Velmora$']); } catch { /* none */ }
  return out.trim().split('\n').filter(Boolean).map((id) => ({ id: Number(id), ...windowInfo(Number(id)) }));
}

// The main window (520 x 750, or shorter where the work area leaves less: the rig's panel does) once
// it has been shown; the native window exists only from then on.
const isMain = (w) => w.width === 520 && w.height >= 540 && w.height <= 750;
function mainWindow() {
  return velmoraWindows().find(isMain)?.id;
}

const mainVisible = () => velmoraWindows().some((w) => isMain(w) && w.viewable);

// The tray icon: the program's small window embedded in the panel at the bottom.
async function trayIcon() {
  return until('the tray icon in the panel', () =>
    velmoraWindows().find((w) => w.viewable && w.width >= 16 && w.width <= 64 && w.height >= 16 && w.y >= 700));
}

// A visible popup menu of the program (override-redirect, taller than an item).
function openMenu() {
  for (const id of stacking()) {
    let w;
    try { w = windowInfo(id); } catch { continue; } // gone meanwhile
    if (w.viewable && w.overrideRedirect && w.height > 40 && w.width > 60 && w.height < 300) return { id, ...w };
  }
  return undefined;
}

async function clickTray(button = 1) {
  const icon = await trayIcon();
  const x = Math.round(icon.x + icon.width / 2);
  const y = Math.round(icon.y + icon.height / 2);
  // `mousemove --sync` waits for the pointer to move, which it never does when it is already
  // there (xdotool gives up after ~15 s).
  if (run('xdotool', ['getmouselocation']).match(/x:(-?\d+) y:(-?\d+)/).slice(1).map(Number).join() !== `${x},${y}`) {
    run('xdotool', ['mousemove', '--sync', String(x), String(y)]);
  }
  run('xdotool', ['click', String(button)]);
  try {
    return await until('the tray menu', openMenu);
  } catch (e) {
    throw new Error(`${e.message}; ${describeScreen()}`);
  }
}

// What was on the screen, for a failure message: the pointer, the focus and the mapped windows.
function describeScreen() {
  const lines = [];
  const safe = (fn) => { try { return fn(); } catch (e) { return `? (${e.message.split('\n')[0]})`; } };
  lines.push(`pointer ${safe(() => run('xdotool', ['getmouselocation']).trim())}`);
  lines.push(`active ${safe(() => rootProperty('_NET_ACTIVE_WINDOW').trim())}`);
  for (const id of stacking()) {
    const w = safe(() => windowInfo(id));
    if (typeof w === 'object' && !w.viewable) continue;
    lines.push(`${hex(id)} ${JSON.stringify(w)} ${safe(() => run('xdotool', ['getwindowname', String(id)]).trim())}`);
  }
  return lines.join('\n');
}

// Chooses the n-th enabled item of the open menu with the keyboard.
function choose(n) {
  run('xdotool', ['key', ...Array(n).fill('Down'), 'Return']);
}

const skipsTaskbar = (id) => windowProperty(id, '_NET_WM_STATE').includes('_NET_WM_STATE_SKIP_TASKBAR');
const activeWindow = () => Number(rootProperty('_NET_ACTIVE_WINDOW').match(/(0x[0-9a-f]+)/)[1]);

// A returning user (a stored session): the window stays hidden until asked for. A fresh install
// would show the introduction, which brings the window forward.
const tokenItem = ['service', 'com.velmora.desktop', 'account', 'auth_token'];
async function launchReturning(t) {
  // Dictations that failed in earlier tests of the same session were kept, and a kept recording
  // adds "Retry last dictation" to the menu, which moves the items these tests choose by position.
  const data = process.env.XDG_DATA_HOME ?? join(homedir(), '.local', 'share');
  rmSync(join(data, 'velmora', 'recordings'), { recursive: true, force: true });
  execFileSync('secret-tool', ['store', '--label=Velmora session token', ...tokenItem], { input: 'returning-user' });
  const app = await launchApp();
  t.after(async () => {
    await app.stop();
    execFileSync('secret-tool', ['clear', ...tokenItem]);
  });
  return app;
}

test('tray icon, menu and the main window', async (t) => {
  let main;
  const app = await launchReturning(t);
  const page = await app.page('index.html');
  await app.waitForLog(/Overlay initialised/);
  assert.equal(mainVisible(), false, 'main window hidden at start');
  const icon = await trayIcon();
  assert.ok(icon.width >= 16 && icon.width <= 64, `tray icon size ${icon.width}x${icon.height}`);

  await t.test('show_main_window adds no taskbar entry', async () => {
    await page.evaluate("velmora.invoke('show_main_window')");
    await until('main shown', mainVisible);
    main = mainWindow();
    assert.ok(skipsTaskbar(main), windowProperty(main, '_NET_WM_STATE'));
    // Two commands: chained after windowactivate, `key` would go to that window by XSendEvent,
    // which can leave a modifier down in the server for later clicks and keys.
    run('xdotool', ['windowactivate', '--sync', String(main)]);
    run('xdotool', ['key', 'alt+F4']);
    await until('main hidden by its close button', () => !windowInfo(main).viewable);
  });

  await t.test('"Open Velmora" shows and focuses the hidden window with its page state intact', async () => {
    await page.evaluate('window.__marker = 42');
    // The click follows the close at once, while Qt may still count the hidden window as focused.
    const menu = await clickTray(3);
    assert.ok(menu.height >= 3 * 16, `menu too small for three items: ${JSON.stringify(menu)}`);
    if (process.env.VELMORA_TRAY_SHOT) grab(process.env.VELMORA_TRAY_SHOT, menu);
    choose(1);
    await until('main shown', () => windowInfo(main).viewable);
    await until('main focused', () => activeWindow() === main);
    assert.equal(await page.evaluate('window.__marker'), 42);
    assert.ok(!skipsTaskbar(main), 'the first bring-to-front makes the app regular');
    run('xdotool', ['key', 'alt+F4']);
    await until('main hidden', () => !windowInfo(main).viewable);
  });

  await t.test('a left click shows the window and opens the menu', async () => {
    await clickTray(1);
    await until('main shown', () => windowInfo(main).viewable);
    run('xdotool', ['key', 'Escape']);
    await until('menu closed', () => !openMenu());
  });

  await t.test('a click right after the menu was closed opens it again', async () => {
    // Two presses on the same spot within the double-click time: Qt reports the second one as a
    // double click, and the menu opens on that as well.
    for (const button of [3, 3, 1]) {
      await clickTray(button);
      run('xdotool', ['key', 'Escape']);
      await until('menu closed', () => !openMenu());
    }
  });

  await t.test('"Send Feedback" brings the window forward and broadcasts tray:feedback', async () => {
    await page.evaluate(`(async () => {
      window.__feedback = 0;
      await velmora.listen('tray:feedback', (e) => { window.__feedback += 1; window.__feedbackPayload = e.payload; });
    })()`);
    run('xdotool', ['key', 'alt+F4']);
    await until('main hidden', () => !windowInfo(main).viewable);
    await clickTray(3);
    choose(2);
    await until('main shown', () => windowInfo(main).viewable);
    await until('the feedback event', async () => (await page.evaluate('window.__feedback')) === 1);
    assert.equal(await page.evaluate('window.__feedbackPayload'), null);
    // The page opens its feedback dialog on that event and moves the focus into it.
    await until('the feedback dialog focused', async () =>
      page.evaluate("document.activeElement?.closest('[role=dialog]') != null"));
  });

  await t.test('"Retry last dictation" shows only while the page says there is one, and asks the page', async () => {
    await page.evaluate(`(async () => {
      window.__retry = 0;
      await velmora.listen('tray:retry-last', () => { window.__retry += 1; });
    })()`);
    run('xdotool', ['key', 'Escape']);
    run('xdotool', ['key', 'alt+F4']);
    await until('main hidden', () => !windowInfo(main).viewable);
    const without = await clickTray(3);
    run('xdotool', ['key', 'Escape']);
    await until('menu closed', () => !openMenu());
    await page.evaluate("velmora.invoke('set_tray_retry', { available: true })");
    const withRetry = await clickTray(3);
    assert.ok(withRetry.height > without.height, `${JSON.stringify(without)} -> ${JSON.stringify(withRetry)}`);
    choose(2);
    await until('main shown', () => windowInfo(main).viewable);
    await until('the retry event', async () => (await page.evaluate('window.__retry')) === 1);
    await page.evaluate("velmora.invoke('set_tray_retry', { available: false })");
  });

  await t.test('"Quit" ends the program with status 0 at once', async () => {
    await clickTray(3);
    const started = Date.now();
    choose(3); // the separator is skipped
    const { code, signal } = await app.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 5000, `took ${Date.now() - started} ms`);
  });
});

function launchSecond(args) {
  return new Promise((resolve) => {
    const p = spawn(exePath(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    p.stdout.on('data', (d) => { log += d; });
    p.stderr.on('data', (d) => { log += d; });
    p.on('exit', (code) => resolve({ code, log }));
  });
}

test('a second launch leaves one process and brings the window forward; velmora://abc is handled', async (t) => {
  const app = await launchReturning(t);
  await app.page('index.html');
  await app.waitForLog(/Overlay initialised/);
  assert.equal(mainVisible(), false);

  const second = await launchSecond([]);
  assert.equal(second.code, 0);
  assert.equal(app.proc.exitCode, null, 'the first instance keeps running');
  await until('main shown', mainVisible);
  const main = mainWindow();
  await until('main focused', () => activeWindow() === main);
  assert.ok(skipsTaskbar(main), 'a second launch does not change the activation policy');

  run('xdotool', ['key', 'alt+F4']);
  await until('main hidden', () => !windowInfo(main).viewable);
  const third = await launchSecond(['velmora://abc']);
  assert.equal(third.code, 0);
  await app.waitForLog(/\[deep-link\] Received URL: velmora:\/\/abc/);
  await app.waitForLog(/\[deep-link\] Unknown deep link host: "abc"/);
  await until('main shown', () => windowInfo(main).viewable);
});
