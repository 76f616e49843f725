// The real overlay window under Xvfb + openbox + tint2 + xcompmgr: placement above the panel, out
// of the taskbar, above other windows, click-through, bottom edge kept while the page animates,
// and screenshots of each pill state against reference images.
// Run: tests/rig/with-rig.sh --no-pulse -- node --test tests/overlay/rig/overlay_window.test.mjs
// (VELMORA_EXE=<build>/velmora; VELMORA_UPDATE_REFERENCES=1 rewrites the reference images).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { launchApp } from '../../e2e/lib/app.mjs';
import { difference, grab, pixel, rootProperty, run, stacking, startXev, topLevelOf, until, windowInfo } from './x11.mjs';

const references = new URL('../reference/', import.meta.url).pathname;
const scratch = mkdtempSync(join(tmpdir(), 'velmora-overlay-'));
let app;
let main;
let overlayPage;
let overlayId;
let placed; // position logged at start-up

function workArea() {
  const [x, y, width, height] = rootProperty('_NET_WORKAREA').split('=')[1].split(',').map((v) => Number(v.trim()));
  return { x, y, width, height };
}

const emit = (event, payload) => main.evaluate(`velmora.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);
const pillClass = () => overlayPage.evaluate("document.getElementById('pill').className");

async function settledAt(width, height) {
  await until(`overlay at ${width}x${height}`, () => {
    const w = windowInfo(overlayId);
    return w.width === width && w.height === height;
  });
  await delay(800); // style transitions (0.28 s) and layer fades (0.12 s + 0.15 s)
}

// A returning user (a stored session): the page goes to the dashboard and leaves the main window
// hidden, and once it is past its start-up it no longer sets the indicator's theme itself.
const tokenItem = ['service', 'com.velmora.desktop', 'account', 'auth_token'];

before(async () => {
  execFileSync('secret-tool', ['store', '--label=Velmora session token', ...tokenItem], { input: 'returning-user' });
  app = await launchApp();
  main = await app.page('index.html');
  await until('the page past its start-up', async () =>
    main.evaluate("!document.querySelector('.loading-screen') && document.querySelector('#root main, #root header') !== null"), 30000);
  overlayPage = await app.page('overlay.html');
  await app.waitForLog(/Overlay initialised at \(\d+, \d+\)/);
  overlayId = await until('the overlay window', () =>
    stacking().find((id) => {
      let w;
      try { w = windowInfo(id); } catch { return false; } // gone meanwhile
      return w.overrideRedirect && w.width === 30 && w.height === 7;
    }), 30000);
  await until('the overlay shown', () => windowInfo(overlayId).viewable);
  // The reference images are of the dark theme, whatever the system appearance.
  await main.evaluate("velmora.invoke('set_indicator_theme', { theme: 'dark' })");
  await until('the dark theme', async () => (await overlayPage.evaluate("document.documentElement.dataset.theme")) === 'dark');
});

after(async () => {
  const code = await app?.stop();
  execFileSync('secret-tool', ['clear', ...tokenItem]);
  rmSync(scratch, { recursive: true, force: true });
  return code;
});

test('sits centred 2 points above the panel and stays out of the taskbar', async () => {
  // The panel may reserve its strip after the program has started; the 1.5 s monitor follows.
  const area = workArea();
  const expected = { x: (1280 - 30) / 2, y: area.y + area.height - 7 - 2 };
  await until('the overlay above the panel', () => {
    const w = windowInfo(overlayId);
    return w.x === expected.x && w.y === expected.y;
  });
  // The program moves the window before it writes the line, so the line may still be on its way.
  await app.waitForLog(new RegExp(`Overlay (initialised at|auto-repositioned to) \\(${expected.x}, ${expected.y}\\)`));
  placed = expected;
  assert.ok(windowInfo(overlayId).overrideRedirect, 'bypasses the window manager');
  const clients = rootProperty('_NET_CLIENT_LIST');
  assert.ok(!clients.toLowerCase().includes(`0x${overlayId.toString(16)}`), `overlay listed as a client: ${clients}`);
});

test('stays above an activated window and lets clicks through to it', async (t) => {
  const beneath = startXev(`400x160+${placed.x - 185}+${placed.y - 120}`);
  t.after(() => beneath.proc.kill());
  const xevId = await until('the xev window', () => {
    const out = run('xdotool', ['search', '--name', 'velmora-test-beneath']).trim().split('\n')[0];
    return out ? Number(out) : undefined;
  });
  await until('xev mapped', () => windowInfo(xevId).viewable);
  run('xdotool', ['windowactivate', '--sync', String(xevId)]);
  const frame = topLevelOf(xevId);
  const w = windowInfo(xevId);
  assert.ok(w.y <= placed.y && w.y + w.height >= placed.y + 7, `xev does not cover the overlay: ${JSON.stringify(w)}`);

  await delay(300); // the compositor repaints
  const order = stacking();
  assert.ok(order.indexOf(overlayId) > order.indexOf(frame), 'overlay below the activated window');
  const [r, g, b] = pixel(placed.x + 15, placed.y + 3);
  assert.ok(Math.max(r, g, b) < 120, `overlay (dark idle pill) not visible over the white window: ${[r, g, b]}`);
  // The window's corners are see-through: the rounded pill leaves them to the window beneath.
  const corner = pixel(placed.x, placed.y);
  assert.ok(Math.min(...corner) > 150, `overlay corner not transparent: ${corner}`);

  run('xdotool', ['mousemove', String(placed.x + 15), String(placed.y + 3), 'click', '1']);
  await until('the click reaching the window beneath', () => /ButtonPress/.test(beneath.output));
  assert.ok(/ButtonRelease/.test(beneath.output));
});

test('keeps its bottom edge while the page animates its size', async () => {
  // As the main page does at each hotkey press: anchor the bottom edge on the active screen.
  await main.evaluate("velmora.invoke('reposition_overlay')");
  await app.waitForLog(/reposition_overlay: moved overlay to \(625, \d+\)/);
  const bottom = placed.y + 7;
  assert.equal(windowInfo(overlayId).y + 7, bottom);
  const samples = [];
  await emit('overlay:state', 'recording');
  const end = Date.now() + 700;
  while (Date.now() < end) samples.push(windowInfo(overlayId));
  await settledAt(146, 30);
  samples.push(windowInfo(overlayId));
  const sizes = new Set(samples.map((s) => `${s.width}x${s.height}`));
  assert.ok(sizes.size >= 3, `too few intermediate sizes seen: ${[...sizes]}`);
  for (const s of samples) {
    assert.equal(s.relativeY + s.height, bottom, `bottom edge moved: ${JSON.stringify(s)}`);
    assert.ok(Math.abs(s.relativeX + s.width / 2 - 640) <= 1, `not centred: ${JSON.stringify(s)}`);
  }
  assert.equal(await pillClass(), 'recording');
});

test('each pill state looks like its reference image', async () => {
  const states = [
    ['recording', async () => emit('overlay:state', 'recording'), 146, 30],
    ['transcribing', async () => emit('overlay:state', 'transcribing'), 54, 30],
    ['message', async () => emit('overlay:message', { text: 'Typed: hello world', durationMs: 0 }), undefined, 30],
  ];
  const update = process.env.VELMORA_UPDATE_REFERENCES === '1';
  // The references show the pill over the bare desktop, through its see-through corners. On a
  // new profile the main window opens with the introduction, centred behind the pill: take it
  // off the screen so its page colour does not show in the corners.
  const mainWindows = () => {
    let out = '';
    try { out = run('xdotool', ['search', '--onlyvisible', '--name', '^Velmora$']); } catch { /* none shown */ }
    return out.split('\n').filter(Boolean).map(Number).filter((id) => {
      try { return !windowInfo(id).overrideRedirect; } catch { return false; } // gone meanwhile
    });
  };
  for (const id of mainWindows()) run('xdotool', ['windowunmap', '--sync', String(id)]);
  await until('the main window off the screen', () => mainWindows().length === 0);
  for (const [name, enter, width, height] of states) {
    await enter();
    if (width === undefined) {
      await until('message layout', async () => (await pillClass()) === 'message');
      await delay(400);
    }
    const w = windowInfo(overlayId);
    await settledAt(width ?? w.width, height);
    const shot = join(scratch, `${name}.png`);
    // The spinner turns all the time: hold it at its starting angle for the picture.
    await overlayPage.evaluate(`(async () => {
      for (const a of document.getAnimations()) if (a.animationName === 'spin') { a.pause(); a.currentTime = 0; }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    })()`);
    await delay(200); // the compositor repaints
    grab(shot, windowInfo(overlayId));
    await overlayPage.evaluate('document.getAnimations().forEach((a) => a.play())');
    const reference = join(references, `${name}.png`);
    if (update) {
      copyFileSync(shot, reference);
      continue;
    }
    assert.ok(existsSync(reference), `no reference image ${reference}; run with VELMORA_UPDATE_REFERENCES=1 and check it`);
    const d = difference(shot, reference);
    console.log(`# ${name}: RMSE ${d.toFixed(4)} against the reference`);
    assert.ok(d < 0.03, `${name} differs from its reference by ${d} (see ${shot})`);
  }
  await overlayPage.evaluate("velmora.emit('overlay:unlock', null)");
});
