// What the sway tier drives besides the program: our text field as a native Wayland window that
// sway focuses, keys held on a virtual keyboard of our own (velmora_hold_keys) and keys typed by
// wtype. Needs tests/rig/with-sway.sh (WAYLAND_DISPLAY, SWAYSOCK).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { exePath } from '../e2e/lib/app.mjs';
import { until } from '../e2e/lib/dictation.mjs';

const buildDir = () => dirname(resolve(exePath()));
export const swaymsg = (...args) => execFileSync('swaymsg', args, { encoding: 'utf8' });

/** The node of sway's tree that has the focus, or null. */
export function focusedNode() {
  const walk = (node) => {
    if (node.focused) return node;
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) {
      const found = walk(child);
      if (found !== null) return found;
    }
    return null;
  };
  return walk(JSON.parse(swaymsg('-t', 'get_tree', '-r')));
}

/** The focused window's title in sway's tree, or null. */
export function focusedTitle() {
  const node = focusedNode();
  return node ? (node.name ?? '') : null;
}

/** Our text field as a native Wayland window; `focus()` asks sway to focus it (by its process, so
 * that two fields can be told apart), `focused()` says whether sway has the focus on it. */
export async function openWaylandField() {
  const bin = process.env.VELMORA_TEST_FIELD ?? join(buildDir(), 'tests', 'velmora_test_field');
  const dir = mkdtempSync(join(tmpdir(), 'velmora-field-'));
  const file = join(dir, 'text');
  const env = { ...process.env, QT_QPA_PLATFORM: 'wayland' };
  const proc = spawn(bin, [file], { stdio: ['ignore', 'pipe', 'inherit'], env });
  let out = '';
  const changes = [];
  proc.stdout.on('data', (c) => {
    out += c;
    for (const m of String(c).matchAll(/changed (\d+)/g)) changes.push(Number(m[1]) / 1000);
  });
  await until(() => /ready (\d+)/.test(out), 15000, 'the text field');
  const focused = () => focusedNode()?.pid === proc.pid;
  const field = {
    changes,
    focused,
    text: () => (existsSync(file) ? readFileSync(file, 'utf8') : ''),
    /** Asks sway to focus the field; does not wait for it. */
    requestFocus: () => swaymsg(`[pid=${proc.pid}] focus`),
    async focus() {
      await until(
        () => {
          try {
            field.requestFocus();
          } catch {
            return false;
          }
          return focused();
        },
        10000,
        'the field to have the focus',
      );
      await delay(100); // the keyboard enter reaches the field after sway's answer
    },
    async close() {
      const gone = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await gone;
      rmSync(dir, { recursive: true, force: true });
    },
  };
  await field.focus();
  return field;
}

/** Holds the keys (xkb names) down while `during()` runs, then lets them go; returns the time of
 * the release (ms since the epoch, when the helper said the keys were up). */
export async function holdKeys(during, keys = ['Control_L', 'Shift_L', 'space']) {
  const bin = process.env.VELMORA_HOLD_KEYS ?? join(buildDir(), 'tests', 'wayland', 'velmora_hold_keys');
  const proc = spawn(bin, keys, { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (c) => (out += c));
  const exited = new Promise((r) => proc.once('exit', r));
  await until(() => out.includes('down') || proc.exitCode !== null, 5000, 'the keys to go down');
  try {
    await during();
  } finally {
    proc.stdin.end('up\n');
    await exited;
  }
  if (proc.exitCode !== 0) throw new Error(`velmora_hold_keys exited ${proc.exitCode}`);
}

/** Types on wtype's own virtual keyboard (another keyboard than the program's). */
export const wtype = (...args) => execFileSync('wtype', args, { encoding: 'utf8' });
