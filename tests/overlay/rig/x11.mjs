// Small X11 helpers for the rig tests: window geometry, stacking, properties, screenshots.
import { execFileSync, spawn } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';

export const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// Geometry and state of a window, from xwininfo.
export function windowInfo(id) {
  const out = run('xwininfo', ['-id', String(id)]);
  const num = (re) => Number(out.match(re)[1]);
  return {
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    // From the same reply as the size (the absolute position takes a second request); equal to
    // the absolute position for windows whose parent is the root, such as the overlay.
    relativeX: num(/Relative upper-left X:\s+(-?\d+)/),
    relativeY: num(/Relative upper-left Y:\s+(-?\d+)/),
    viewable: /Map State:\s+IsViewable/.test(out),
    overrideRedirect: /Override Redirect State:\s+yes/.test(out),
  };
}

// Top-level windows (children of the root) from bottom to top of the stacking order.
export function stacking() {
  const out = run('xwininfo', ['-root', '-children']);
  const ids = [...out.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => Number.parseInt(m[1], 16));
  // xwininfo lists the children top-most first.
  return ids.reverse();
}

// The top-level window (child of the root) that contains `id`.
export function topLevelOf(id) {
  let current = id;
  for (;;) {
    const out = run('xwininfo', ['-id', String(current), '-tree']);
    const root = Number.parseInt(out.match(/Root window id:\s+(0x[0-9a-f]+)/)[1], 16);
    const parent = Number.parseInt(out.match(/Parent window id:\s+(0x[0-9a-f]+)/)[1], 16);
    if (parent === root) return current;
    current = parent;
  }
}

export function rootProperty(name) {
  return run('xprop', ['-root', name]);
}

export function windowProperty(id, name) {
  return run('xprop', ['-id', String(id), name]);
}

// Windows of a process that have the given size (any map state).
export function windowsOfPid(pid) {
  let out = '';
  try {
    out = run('xdotool', ['search', '--pid', String(pid), '--name', '.*']);
  } catch { /* none yet */ }
  return out.split('\n').filter(Boolean).map(Number);
}

export async function until(what, fn, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let value;
    try { value = await fn(); } catch { value = undefined; }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// Screenshot of a screen area as a PNG file.
export function grab(file, { x, y, width, height }) {
  run('import', ['-silent', '-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
}

// Normalised root-mean-square difference of two images (0 = identical, 1 = opposite).
export function difference(a, b) {
  try {
    return Number(execFileSync('compare', ['-metric', 'RMSE', a, b, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).match(/\(([\d.e-]+)\)/)?.[1] ?? 0);
  } catch (e) {
    // compare exits 1 when the images differ; the metric is on standard error.
    const text = String(e.stderr ?? '');
    const m = text.match(/\(([\d.e-]+)\)/);
    if (!m) throw new Error(`compare failed: ${text}`);
    return Number(m[1]);
  }
}

// Colour of one pixel of the screen as [r, g, b].
export function pixel(x, y) {
  const out = run('import', ['-silent', '-window', 'root', '-crop', `1x1+${x}+${y}`, '+repage', '-depth', '8', 'txt:-']);
  const m = out.match(/\((\d+),(\d+),(\d+)/);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

// A plain X client window that reports its events on standard output (xev).
export function startXev(geometry) {
  const proc = spawn('xev', ['-geometry', geometry, '-name', 'velmora-test-beneath', '-event', 'button', '-event', 'structure'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d.toString(); });
  return { proc, get output() { return out; } };
}
