// The dashboard's recent transcriptions in the real program, in the rig: a real click on a row's
// copy button puts the row's text on the system clipboard, read back by another program; the page
// itself cannot read the clipboard.
//
// The rows come from a small stand-in for the service's user-data API on the build's service
// origin, in a network namespace of this file's own (the port is fixed by the build).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { launchApp } from './lib/app.mjs';
import { builtServiceOrigin, clipboardText, inOwnNetwork, until } from './lib/dictation.mjs';

const x = (...args) => execFileSync(args[0], args.slice(1), { encoding: 'utf8' }).trim();
const SECRET = ['service', 'com.velmora.desktop', 'account', 'auth_token'];

const ROW_TEXT = 'Copied from the row: café — 42 €, "quoted" and a second line\nhere.';

/** Answers the user-data API as a signed-in member with one transcription. */
async function startStandIn() {
  const origin = new URL(builtServiceOrigin());
  const cors = {
    'access-control-allow-origin': '*',
    'access-control-allow-headers': 'Authorization, Content-Type',
    'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
  };
  const server = createServer((req, res) => {
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    const path = new URL(req.url, 'http://x').pathname;
    const data = path.endsWith('/transcriptions')
      ? [
          {
            id: 'row-1',
            polishedText: ROW_TEXT,
            rawTranscript: 'raw',
            createdAt: new Date().toISOString(),
            processingMs: 900,
            status: 'COMPLETED',
          },
        ]
      : path.endsWith('/user')
        ? { isAnonymous: false }
        : {};
    res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ data }));
  });
  await new Promise((ok) => server.listen(Number(origin.port || 80), origin.hostname, ok));
  return server;
}

if (!inOwnNetwork(fileURLToPath(import.meta.url))) {
  test("a click on a row's copy button puts its text on the system clipboard", async () => {
    const standIn = await startStandIn();
    execFileSync('secret-tool', ['store', '--label=Velmora session token', ...SECRET], {
      input: 'e2e-copy-token',
    });
    const app = await launchApp();
    try {
      const main = await app.page('index.html');
      await until(
        () => main.evaluate('document.querySelector(".recent-copy") !== null'),
        15000,
        'the row and its copy button',
      );
      // The default shortcut's notice covers the dashboard on a first start: "Got it".
      await main.evaluate(`(document.querySelector(".shortcut-notice .btn.ghost")?.click(), true)`);
      await main.evaluate('velmora.invoke("show_main_window")');
      const id = await until(
        () => {
          try {
            return x('xdotool', 'search', '--onlyvisible', '--name', '^Velmora$').split('\n')[0];
          } catch {
            return '';
          }
        },
        10000,
        'the main window on screen',
      );
      // The button's centre on the screen: the window's client area plus its place in the page.
      const info = x('xwininfo', '-id', id);
      const left = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
      const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
      const [bx, by] = await main.evaluate(`(() => {
        const r = document.querySelector(".recent-copy").getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
      })()`);
      x('xdotool', 'mousemove', '--sync', String(left + bx), String(top + by), 'click', '1');
      await until(
        () => main.evaluate('document.querySelector(".recent-copy.copied") !== null'),
        10000,
        'the double check',
      );
      assert.equal(clipboardText(), ROW_TEXT);
      assert.equal(await main.evaluate('document.querySelector(".recent-copy-failed") === null'), true);
      // The page may write the clipboard but not read it (it can hold what the user copied
      // elsewhere): refused for want of the permission, not because the window lacks the focus.
      assert.equal(await main.evaluate('document.hasFocus()'), true);
      assert.equal(
        await main.evaluate('navigator.clipboard.readText().then(() => "read", (e) => e.message)'),
        'Read permission denied.',
      );
    } finally {
      await app.stop();
      execFileSync('secret-tool', ['clear', ...SECRET]);
      standIn.close();
    }
  });
}
