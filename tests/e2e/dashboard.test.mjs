// The dashboard's settings in the real program, in the rig: "Start at Login" writes and removes the
// XDG autostart entry, the indicator theme recolours the indicator page, and the main window opens
// within the work area (on one screen, and on two monitors) and keeps its minimum size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { choose, launchApp, openSettings } from './lib/app.mjs';

const x = (...args) => execFileSync(args[0], args.slice(1), { encoding: 'utf8' }).trim();
const autostartFile = () =>
  join(
    process.env.XDG_CONFIG_HOME ?? join(process.env.HOME, '.config'),
    'autostart',
    'com.velmora.desktop.desktop',
  );

// A stored session: no service answers on this origin here, so the session counts as a signed-in
// member and the dashboard shows.
const storeSession = () =>
  execFileSync(
    'secret-tool',
    ['store', '--label=Velmora session token', 'service', 'com.velmora.desktop', 'account', 'auth_token'],
    { input: 'e2e-dashboard-token' },
  );
const clearSession = () =>
  execFileSync('secret-tool', ['clear', 'service', 'com.velmora.desktop', 'account', 'auth_token']);

/**
 * Polls `probe` (a function, or an expression evaluated in `page`) until it is true: files on disk
 * and another page's style give no event to wait on.
 */
async function until(probe, what, page = null, timeoutMs = 10000) {
  const check = page ? async () => (await page.evaluate(probe)) === true : probe;
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await delay(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function dashboard(app) {
  const main = await app.page('index.html');
  await until('document.querySelector(".dashboard:not(.loading-screen)") !== null', 'the dashboard', main);
  await main.evaluate('localStorage.setItem("velmora:shortcut_banner_dismissed", "true")');
  return main;
}

test('"Start at Login" writes and removes the autostart entry', async () => {
  storeSession();
  const app = await launchApp();
  try {
    const main = await dashboard(app);
    // Nothing stored means enabled: the start-up sync writes the entry.
    await until(() => existsSync(autostartFile()), 'the entry written at start');
    await openSettings(main);
    await until(
      'document.querySelector(\'[role="switch"][aria-labelledby="settings-autostart"]\')?.textContent === "Enabled"',
      'the switch',
      main,
    );
    await main.evaluate(
      `(document.querySelector('[role="switch"][aria-labelledby="settings-autostart"]').click(), true)`,
    );
    await until(() => !existsSync(autostartFile()), 'the entry removed');
    assert.equal(await main.evaluate('localStorage.getItem("velmora:autostart")'), 'false');
    await main.evaluate(
      `(document.querySelector('[role="switch"][aria-labelledby="settings-autostart"]').click(), true)`,
    );
    await until(() => existsSync(autostartFile()), 'the entry written again');
    assert.equal(await main.evaluate('velmora.invoke("plugin:autostart|is_enabled")'), true);
  } finally {
    await app.stop();
    clearSession();
  }
});

test('the indicator theme recolours the indicator page', async () => {
  storeSession();
  const app = await launchApp();
  try {
    const main = await dashboard(app);
    const overlay = await app.page('overlay.html');
    // The idle pill's background in each column (it fades over its transition).
    const idle = (colour) =>
      `getComputedStyle(document.getElementById("pill")).backgroundColor === "${colour}"`;
    await openSettings(main);
    await choose(main, 'Indicator Theme', 'Light');
    await until(idle('rgba(175, 168, 162, 0.72)'), 'the light indicator', overlay);
    assert.equal(await overlay.evaluate('document.documentElement.getAttribute("data-theme")'), 'light');
    await choose(main, 'Indicator Theme', 'Dark');
    await until(idle('rgba(255, 255, 255, 0.16)'), 'the dark indicator', overlay);
    assert.equal(await main.evaluate('localStorage.getItem("velmora:indicator_theme")'), 'dark');
    assert.equal(await main.evaluate('velmora.invoke("get_indicator_theme")'), 'dark');
  } finally {
    await app.stop();
    clearSession();
  }
});

test('the main window cannot be made smaller than 400 x 540', async () => {
  const app = await launchApp();
  try {
    const main = await app.page('index.html');
    await main.evaluate('velmora.invoke("show_main_window")');
    let id = '';
    await until(() => {
      try {
        id = x('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$').split('\n')[0];
      } catch {
        id = '';
      }
      return id !== '';
    }, 'the main window');
    x('xdotool', 'windowsize', '--sync', id, '200', '200');
    assert.match(x('xdotool', 'getwindowgeometry', id), /Geometry: 400x540/);
    assert.deepEqual(await main.evaluate('[innerWidth, innerHeight]'), [400, 540]);
  } finally {
    await app.stop();
  }
});

/** The window manager's work area: x, y, width, height. */
const workArea = () => {
  const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(x('xprop', '-root', '_NET_WORKAREA'));
  return m ? m.slice(1).map(Number) : null;
};
/**
 * `count` panels drawn, and their struts in the work area (it ends above the rig's 800 px). A
 * window that goes while xwininfo walks the tree fails the walk: not yet, then.
 */
const panelsInPlace = (count) => {
  let panels = [];
  try {
    panels = execFileSync('xwininfo', ['-root', '-tree'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    })
      .split('\n')
      .filter((l) => l.includes('"tint2"'));
  } catch {
    return false;
  }
  const area = workArea();
  return panels.length === count && area !== null && area[1] + area[3] < 800;
};

// Monitors as xrandr --setmonitor makes them on the rig's one 1280 x 800 screen: name, width, left.
// With two, Qt 6.4 reports each monitor whole as available, the panel ignored: only the window
// manager's work area keeps the window off it.
const mm = (px) => Math.round((px * 25.4) / 96);
const LAYOUTS = [
  ['one screen', []],
  [
    'two monitors side by side',
    [
      ['LEFT', 640, 0],
      ['RIGHT', 640, 640],
    ],
  ],
];

for (const [layout, monitors] of LAYOUTS)
  test(`the main window opens within the work area, its frame included: ${layout}`, async () => {
    monitors.forEach(([name, w, left], i) =>
      // Sizes in millimetres at 96 dots per inch, like the rig's screen.
      x(
        'xrandr',
        '--setmonitor',
        name,
        `${w}/${mm(w)}x800/${mm(800)}+${left}+0`,
        i === 0 ? 'screen' : 'none',
      ),
    );
    let app = null;
    try {
      // tint2 draws a panel on each monitor; the window manager counts them in the work area.
      await until(() => panelsInPlace(Math.max(1, monitors.length)), 'the panels in place');
      app = await launchApp();
      const main = await app.page('index.html');
      await main.evaluate('velmora.invoke("show_main_window")');
      // The window on screen with the frame the window manager gave it.
      let id = '';
      let frame = null;
      await until(() => {
        try {
          id = x('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$').split('\n')[0];
          const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(x('xprop', '-id', id, '_NET_FRAME_EXTENTS'));
          frame = m && m.slice(1).map(Number);
        } catch {
          frame = null;
        }
        return frame !== null;
      }, 'the main window in its frame');
      const [left, right, top, bottom] = frame;
      const info = x('xwininfo', '-id', id);
      const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
      const win = {
        x: num('Absolute upper-left X'),
        y: num('Absolute upper-left Y'),
        w: num('Width'),
        h: num('Height'),
      };
      // The work area, and with monitors the first one's part of it (the window opens there).
      let [ax, ay, aw, ah] = workArea();
      if (monitors.length > 0) aw = Math.min(aw, monitors[0][1] - ax);
      const outer = {
        x: win.x - left,
        y: win.y - top,
        right: win.x + win.w + right,
        bottom: win.y + win.h + bottom,
      };
      const within = outer.x >= ax && outer.y >= ay && outer.right <= ax + aw && outer.bottom <= ay + ah;
      assert.ok(within, `frame ${JSON.stringify(outer)} outside the work area ${[ax, ay, aw, ah]}`);
      assert.ok(win.w >= 400 && win.h >= 540, `smaller than the minimum: ${win.w} x ${win.h}`);
      // The page fills the window: nothing of it lies under the panel.
      await until(`innerWidth === ${win.w} && innerHeight === ${win.h}`, 'the page at the window size', main);
    } finally {
      await app?.stop();
      for (const [name] of monitors) x('xrandr', '--delmonitor', name);
      // The next test finds the rig's one panel again.
      if (monitors.length > 0) await until(() => panelsInPlace(1), 'the one panel back');
    }
  });
