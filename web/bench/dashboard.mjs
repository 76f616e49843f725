// Dashboard appearance → recent transcriptions shown, against the reference service on loopback:
// the time from the dashboard's first render to its five rows in the document, in headless
// Chromium with a bridge stand-in that holds the session token (the real bridge answers
// `get_auth_token` in ~0.2 ms; see the bridge figure).
// Usage (from web/): node bench/dashboard.mjs [runs=21]; the service binary is $VELMORA_SERVER_BIN,
// else the first build/*/server/velmora-server.
import { build } from 'vite';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, serveFolder } from './pages.mjs';

const runs = Number(process.argv[2] ?? 21);
const top = fileURLToPath(new URL('../..', import.meta.url));
const serverBin =
  process.env.VELMORA_SERVER_BIN ??
  readdirSync(join(top, 'build'))
    .map((d) => join(top, 'build', d, 'server', 'velmora-server'))
    .find((p) => existsSync(p));
if (!serverBin) throw new Error('velmora-server not found: build it or set VELMORA_SERVER_BIN');

const scratch = mkdtempSync(join(tmpdir(), 'velmora-bench-dashboard-'));
const service = spawn(
  serverBin,
  [
    '--host',
    '127.0.0.1',
    '--port',
    '0',
    '--db',
    join(scratch, 'db'),
    '--outbox',
    join(scratch, 'outbox'),
    '--decoders',
    '1',
  ],
  {
    stdio: ['ignore', 'pipe', 'ignore'],
  },
);
const origin = await new Promise((ok, fail) => {
  let out = '';
  service.stdout.on('data', (d) => {
    out += d;
    const m = /listening on (http:\/\/\S+)/.exec(out);
    if (m) ok(m[1]);
  });
  service.once('exit', (code) => fail(new Error(`service exited with ${code}`)));
});

try {
  // A guest with five transcriptions made through the service's own endpoint.
  const signIn = await fetch(`${origin}/api/auth/sign-in/anonymous`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: '{}',
  });
  const token = signIn.headers.get('set-auth-token');
  for (let i = 0; i < 5; i++) {
    execFileSync('flite', [
      '-voice',
      'kal16',
      '-t',
      `note number ${i + 1} for the bench`,
      '-o',
      join(scratch, 's.wav'),
    ]);
    execFileSync('sox', [
      join(scratch, 's.wav'),
      '-r',
      '16000',
      '-c',
      '1',
      '-b',
      '16',
      join(scratch, 's.flac'),
    ]);
    const form = new FormData();
    form.append(
      'audio',
      new Blob([readFileSync(join(scratch, 's.flac'))], { type: 'audio/flac' }),
      'recording.flac',
    );
    const r = await fetch(`${origin}/api/v1/transcribe`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}` },
      body: form,
    });
    if (!r.ok) throw new Error(`transcribe: ${r.status}`);
  }

  const dist = join(scratch, 'dist');
  process.env.VITE_SERVICE_ORIGIN = origin;
  await build({ logLevel: 'warn', build: { outDir: dist, emptyOutDir: true } });
  const { server: site, url } = await serveFolder(dist);
  const browser = await launchChromium();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 520, height: 750 } });
    await context.addInitScript((t) => {
      const answers = {
        get_stored_token: t,
        get_auth_token: t,
        get_platform: 'linux',
        check_accessibility_permission: true,
        'plugin:app|version': '0.1.9',
        'plugin:autostart|is_enabled': true,
      };
      window.velmora = {
        invoke: (cmd) => Promise.resolve(answers[cmd] ?? null),
        listen: () => Promise.resolve(() => {}),
        emit: () => Promise.resolve(),
        emitTo: () => Promise.resolve(),
      };
      if (location.protocol === 'http:') localStorage.setItem('velmora:shortcut_banner_dismissed', 'true');
      // Marks the dashboard's first render and the rows' arrival.
      window.__marks = {};
      new MutationObserver(() => {
        const m = window.__marks;
        if (m.dashboard === undefined && document.querySelector('.dashboard:not(.loading-screen)'))
          m.dashboard = performance.now();
        if (m.rows === undefined && document.querySelectorAll('.recent-text').length === 5)
          m.rows = performance.now();
      }).observe(document, { childList: true, subtree: true });
    }, token);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__marks.rows !== undefined);
    const m = await page.evaluate(() => window.__marks);
    times.push(m.rows - m.dashboard);
    await context.close();
  }
  await browser.close();
  site.close();
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(
    `dashboard appearance → five rows shown (${runs} loads, reference service on loopback): median ${at(0.5).toFixed(1)} ms (min ${sorted[0].toFixed(1)}, p90 ${at(0.9).toFixed(1)}, max ${sorted.at(-1).toFixed(1)})`,
  );
} finally {
  service.kill('SIGTERM');
  await new Promise((ok) => (service.exitCode !== null ? ok() : service.once('exit', ok)));
  rmSync(scratch, { recursive: true, force: true });
}
