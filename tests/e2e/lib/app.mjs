// Launches the real program and talks to its pages through the DevTools protocol of Qt WebEngine.
//
//   const app = await launchApp({ env: { ... } });
//   const main = await app.page('index.html');          // waits until the page has loaded
//   const platform = await main.evaluate('velmora.invoke("get_platform")');
//   await app.waitForLog(/Overlay initialised/);
//   const code = await app.stop();                      // SIGTERM, then the exit status
//
// The program is build/<preset>/velmora unless VELMORA_EXE says otherwise. Must run inside the rig
// (tests/rig/with-rig.sh), which provides DISPLAY, the session bus and the sound server.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { setTimeout as delay } from 'node:timers/promises';
import WebSocket from 'ws';

export const exePath = () => {
  if (process.env.VELMORA_EXE) return process.env.VELMORA_EXE;
  throw new Error('VELMORA_EXE is not set');
};

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Opens the settings dialog of the main page `main` by its button. */
export const openSettings = (main) =>
  main.evaluate(`(document.querySelector('button[aria-label="Settings"]').click(), true)`);

/**
 * Picks `option` in the settings drop-down named `label` on the main page `main`. The list is
 * awaited on timers: in a hidden window animation frames never come.
 */
export const choose = (main, label, option) =>
  main.evaluate(`(async () => {
  document.querySelector('[role="combobox"][aria-label="${label}"]').click();
  const find = () => [...document.querySelectorAll('[role="option"]')].find((e) => e.textContent === "${option}");
  for (let i = 0; i < 200 && !find(); i++) await new Promise((r) => setTimeout(r, 10));
  find().click();
  return true;
})()`);

/**
 * Whether the pages' local storage on disk (under the data folder `dataHome`) holds `text` (a key
 * set in a page). Chromium writes it a few seconds after the change, and a program stopped before
 * then starts again without it.
 */
export function pageStorageHolds(text, dataHome = process.env.XDG_DATA_HOME ?? '') {
  const root = join(dataHome, 'Velmora', 'QtWebEngine');
  let files = [];
  try {
    files = readdirSync(root, { recursive: true }).filter((f) => f.includes('Local Storage'));
  } catch {
    return false;
  }
  return files.some((f) => {
    try {
      return readFileSync(join(root, f)).includes(text);
    } catch {
      return false; // a folder, or a file replaced meanwhile
    }
  });
}

class Page {
  constructor(url, ws) {
    this.url = url;
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      const call = this.pending.get(msg.id);
      if (!call) return;
      this.pending.delete(msg.id);
      if (msg.error) call.reject(new Error(msg.error.message));
      else call.resolve(msg.result);
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  // Evaluates an expression in the page (awaiting a promise) and returns its JSON value.
  // A rejected promise becomes { rejected: <value> } so tests can assert on error texts.
  async evaluate(expression) {
    const wrapped = `(async () => { try { return { value: await (${expression}) }; }
      catch (e) { return { rejected: (e instanceof Error) ? String(e) : e }; } })()`;
    const result = await this.send('Runtime.evaluate', {
      expression: wrapped,
      awaitPromise: true,
      returnByValue: true,
    });
    if (result.exceptionDetails) throw new Error(JSON.stringify(result.exceptionDetails));
    const out = result.result.value;
    return 'rejected' in out ? { rejected: out.rejected } : out.value;
  }

  close() {
    this.ws.close();
  }
}

export async function launchApp({ env = {}, args = [], exe = exePath() } = {}) {
  const port = await freePort();
  const proc = spawn(exe, args, {
    env: { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: String(port), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const logWaiters = [];
  const onData = (chunk) => {
    log += chunk.toString();
    for (const w of [...logWaiters])
      if (w.re.test(log)) {
        logWaiters.splice(logWaiters.indexOf(w), 1);
        w.resolve();
      }
  };
  proc.stdout.on('data', onData);
  proc.stderr.on('data', onData);
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const pages = [];

  const app = {
    proc,
    port,
    exited,
    get log() {
      return log;
    },
    waitForLog(re, timeoutMs = 10000) {
      if (re.test(log)) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const w = { re, resolve };
        logWaiters.push(w);
        setTimeout(() => {
          const i = logWaiters.indexOf(w);
          if (i >= 0) {
            logWaiters.splice(i, 1);
            reject(new Error(`log never matched ${re}:\n${log}`));
          }
        }, timeoutMs);
      });
    },
    // Waits (bounded) until a page whose URL ends with `name` has run its first script.
    async page(name, timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        let targets = [];
        try {
          targets = await (
            await fetch(`http://127.0.0.1:${port}/json`, { signal: AbortSignal.timeout(2000) })
          ).json();
        } catch {
          /* not listening yet */
        }
        const target = targets.find((t) => t.type === 'page' && t.url.endsWith(name));
        if (target) {
          const ws = new WebSocket(target.webSocketDebuggerUrl);
          await new Promise((resolve, reject) => {
            ws.once('open', resolve);
            ws.once('error', reject);
          });
          const page = new Page(target.url, ws);
          pages.push(page);
          // Wait until the page's own document has loaded with its bridge. The target can show
          // up while its frame still holds the initial empty document (about:blank), which the
          // page's document replaces when its navigation commits.
          while (Date.now() < deadline) {
            const ready = await page.evaluate(
              `location.href === ${JSON.stringify(target.url)} && document.readyState === "complete" && typeof velmora === "object"`,
            );
            if (ready === true) return page;
            await delay(50);
          }
        }
        if (proc.exitCode !== null) throw new Error(`program exited early:\n${log}`);
        await delay(50);
      }
      throw new Error(`page ${name} did not appear:\n${log}`);
    },
    async stop(signal = 'SIGTERM') {
      for (const p of pages) p.close();
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      return exited;
    },
  };
  return app;
}
