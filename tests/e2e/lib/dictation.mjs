// What the dictation tests drive besides the program: the reference service on the address the
// program was built for, a text field of our own that has the keyboard focus, speech played into
// the rig's virtual microphone, and the keys pressed with xdotool.
//
//   const service = await startService();              // on the build's service origin
//   const field = await openField();                   // focused; field.text() reads it back
//   await storeGuestSession(service);                  // the program starts signed in as a guest
//   await holdShortcut(app, () => speak(sentenceWav)); // key down, speech, key up
//
// Needs the rig (tests/rig/with-rig.sh) and, for the service's fixed port, runs best in a network
// namespace of its own (see inOwnNetwork).
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { promisify } from 'node:util';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { exePath, freePort, launchApp, pageStorageHolds } from './app.mjs';

export const run = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' }).trim();
/** Like run, without stopping this process meanwhile: the timing proxy and the field's reports
 * must be heard while the keys go down and up (xdotool waits between keys). */
export const runAsync = async (cmd, ...args) =>
  (await promisify(execFile)(cmd, args, { encoding: 'utf8' })).stdout.trim();

/** Waits until `check()` gives a truthy value (polled every 50 ms); returns it. */
export async function until(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await delay(50);
  }
}

/**
 * A returning user: the program run once with `env`, the local-storage `entries` set in its main
 * page (a fresh install would show the onboarding), and stopped once they are on disk.
 */
export async function rememberPreferences(entries, env = {}) {
  const app = await launchApp({ env });
  try {
    const main = await app.page('index.html');
    await main.evaluate(
      `(${Object.entries(entries)
        .map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)})`)
        .join(', ')}, true)`,
    );
    const dataHome = env.XDG_DATA_HOME ?? process.env.XDG_DATA_HOME ?? '';
    await until(
      () => Object.keys(entries).every((k) => pageStorageHolds(k, dataHome)),
      20000,
      'the preferences on disk',
    );
  } finally {
    await app.stop();
  }
}

/**
 * Runs this file again inside a private network namespace (loopback only), so the service can take
 * the fixed port the program was built for even when another one runs on this machine. For a test
 * file (`asTest`) the inner run is a fresh test run; a script gets its arguments again. Returns true
 * in the outer run, which then sets the exit status and should do nothing else.
 */
export function inOwnNetwork(file, { asTest = true, args = [] } = {}) {
  if (process.env.VELMORA_E2E_OWN_NET === '1') return false;
  const probe = spawnSync('unshare', ['--net', 'true']);
  if (probe.status !== 0) return false; // no namespaces here: run as we are
  // A fresh test run (not a child of the outer one, which node would refuse to nest).
  const env = { ...process.env, VELMORA_E2E_OWN_NET: '1' };
  delete env.NODE_TEST_CONTEXT;
  const command = asTest ? ['--test', '--test-concurrency=1', '--test-reporter=tap', file] : [file, ...args];
  const r = spawnSync(
    'unshare',
    ['--net', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, ...command],
    { stdio: 'inherit', env },
  );
  process.exitCode = r.status ?? 1;
  return true;
}

function buildDir() {
  return dirname(resolve(exePath()));
}

/** The service origin the program was built for (its CMake cache), else the default. */
export function builtServiceOrigin() {
  const cache = join(buildDir(), 'CMakeCache.txt');
  const m = existsSync(cache) && /^VELMORA_SERVICE_ORIGIN:\w+=(.+)$/m.exec(readFileSync(cache, 'utf8'));
  return m ? m[1].trim() : 'http://127.0.0.1:8787';
}

/** Wall-clock time in ms with sub-ms precision, comparable with the pages' and the field's. */
export const now = () => performance.timeOrigin + performance.now();

/**
 * The reference service with a fresh store, on the build's origin unless `port` says otherwise,
 * with `env` added to its environment; `stop()` ends it, `restart()` starts it again on the same store.
 */
export async function startService({ port, env } = {}) {
  const bin = process.env.VELMORA_SERVER_BIN ?? join(buildDir(), 'server', 'velmora-server');
  const origin = builtServiceOrigin();
  const url = new URL(origin);
  const data = mkdtempSync(join(tmpdir(), 'velmora-e2e-service-'));
  let proc;
  const start = async () => {
    proc = spawn(
      bin,
      ['--host', url.hostname, '--port', String(port ?? (url.port || '80')), '--data-dir', data],
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } },
    );
    let out = '';
    proc.stdout.on('data', (c) => {
      out += c;
    });
    proc.stderr.on('data', (c) => {
      service.log += c;
    });
    await until(() => /listening on/.test(out) || proc.exitCode !== null, 60000, 'the service to listen');
    if (proc.exitCode !== null) throw new Error(`velmora-server did not start:\n${service.log}`);
  };
  const base = port ? `${url.protocol}//${url.hostname}:${port}` : origin;
  const service = {
    origin: base,
    log: '',
    /** The running process's id (for benchmarks that read its /proc figures). */
    get pid() {
      return proc?.pid;
    },
    api: (path, init = {}) => fetch(`${base}${path}`, init),
    async stop() {
      if (!proc || proc.exitCode !== null) return;
      const gone = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await gone;
    },
    restart: start,
    async close() {
      await service.stop();
      rmSync(data, { recursive: true, force: true });
    },
  };
  await start();
  return service;
}

const secret = (...args) => spawnSync('secret-tool', args, { encoding: 'utf8' });
const SECRET_ATTRS = ['service', 'com.velmora.desktop', 'account', 'auth_token'];

/** A new guest session's token from the service. */
export async function guestToken(service) {
  const r = await service.api('/api/auth/sign-in/anonymous', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: '{}',
  });
  const token = r.headers.get('set-auth-token');
  if (!token) throw new Error(`no guest token: ${r.status}`);
  return token;
}

/** A new guest session from the service, put in the keychain as the program keeps its token. */
export async function storeGuestSession(service) {
  const token = await guestToken(service);
  const s = spawnSync('secret-tool', ['store', '--label=Velmora session token', ...SECRET_ATTRS], {
    input: token,
  });
  if (s.status !== 0) throw new Error(`secret-tool store failed: ${s.stderr}`);
  return token;
}

/** The token the program keeps in the keychain now, or null. */
export const storedToken = () => {
  const r = secret('lookup', ...SECRET_ATTRS);
  return r.status === 0 && r.stdout ? r.stdout : null;
};
export const clearStoredToken = () => secret('clear', ...SECRET_ATTRS);

/** Our own focused text field; `text()` is what it holds, `close()` ends it. */
export async function openField() {
  const bin = process.env.VELMORA_TEST_FIELD ?? join(buildDir(), 'tests', 'velmora_test_field');
  const dir = mkdtempSync(join(tmpdir(), 'velmora-field-'));
  const file = join(dir, 'text');
  const proc = spawn(bin, [file], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const changes = [];
  proc.stdout.on('data', (c) => {
    out += c;
    for (const m of String(c).matchAll(/changed (\d+)/g)) changes.push(Number(m[1]) / 1000);
  });
  const m = await until(() => /ready (\d+)/.exec(out), 15000, 'the text field');
  const window = m[1];
  const field = {
    window,
    /** When the text changed, in ms since the epoch (wall clock). */
    changes,
    text: () => (existsSync(file) ? readFileSync(file, 'utf8') : ''),
    /** Gives the field the keyboard focus (and waits for the window manager to do it). */
    async focus() {
      for (let attempt = 0; ; attempt++) {
        try {
          run('xdotool', 'windowactivate', '--sync', window);
          run('xdotool', 'windowfocus', '--sync', window);
          return;
        } catch (e) {
          // The window may not be mapped yet (BadMatch); the window manager gets there.
          if (attempt >= 40) throw e;
          await delay(100);
        }
      }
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

/** The clipboard's text, read by a separate program as any application would. */
export function clipboardText() {
  const bin = process.env.VELMORA_TEST_FIELD ?? join(buildDir(), 'tests', 'velmora_test_field');
  return execFileSync(bin, ['--clipboard'], { encoding: 'utf8', timeout: 10000 });
}

/**
 * A spoken sentence as the rig's microphone hears it: flite's kal16 voice, 48 kHz stereo, half a
 * second of silence before it. Returns the path of the WAV file (cached per text).
 */
const spoken = new Map();
export function sentenceWav(text) {
  if (spoken.has(text)) return spoken.get(text);
  const dir = mkdtempSync(join(tmpdir(), 'velmora-speech-'));
  const raw = join(dir, 'raw.wav');
  const wav = join(dir, 'sentence.wav');
  run('flite', '-voice', 'kal16', '-t', text, '-o', raw);
  run('sox', raw, '-r', '48000', '-c', '2', '-b', '16', wav, 'pad', '0.5', '0');
  spoken.set(text, wav);
  return wav;
}

/** Plays a WAV file into the virtual microphone; resolves when it has been played. */
export function speak(wav) {
  return new Promise((ok, fail) => {
    const p = spawn('paplay', ['--device=virtspk', wav], { stdio: 'ignore' });
    p.on('exit', (code) => (code === 0 ? ok() : fail(new Error(`paplay exited ${code}`))));
  });
}

export const SHORTCUT_KEYS = ['ctrl', 'shift', 'space'];

/** Holds the default shortcut down while `during()` runs, then lets it go. */
export async function holdShortcut(during = async () => {}, keys = SHORTCUT_KEYS) {
  await runAsync('xdotool', 'keydown', ...keys);
  try {
    await during();
  } finally {
    await runAsync('xdotool', 'keyup', ...[...keys].reverse());
  }
}

/** The service on a free port behind a timing proxy (`proxyOptions` as timingProxy takes them) at
 * the address the program was built for: `service.proxy`, closed with the service. */
export async function startServiceBehindProxy(proxyOptions) {
  const service = await startService({ port: await freePort() });
  const proxy = await timingProxy(
    Number(new URL(builtServiceOrigin()).port),
    Number(new URL(service.origin).port),
    proxyOptions,
  );
  const closeService = service.close;
  service.close = async () => {
    proxy.close();
    await closeService();
  };
  service.proxy = proxy;
  return service;
}

/** Runs `act` while `proxy` holds the service's answers back (the words are still on their way);
 * they go on, in order, once it has finished. */
export async function whileAnswersWait(proxy, act) {
  let answer;
  proxy.gate = new Promise((resolve) => (answer = resolve));
  try {
    return await act();
  } finally {
    proxy.gate = null;
    answer();
  }
}

/**
 * A TCP proxy in front of the service that notes, per transcription request (an upload, or a live
 * one sent while the key is held: `live`), when its first and its latest byte came (`lastUpload`:
 * the body's end once the answer has begun) and when the first token went back; `holdResponseMs` holds the service's answer back that long (a slow service). While
 * `refuseLive` is set on the returned object, live requests are answered 503 here (the program
 * then uploads the whole recording at the release, as it does without a live route). While
 * `gate` is set to a promise, what the service answers waits for it (as from a service that is
 * still working), in order.
 */
export function timingProxy(listenPort, targetPort, { holdResponseMs = 0 } = {}) {
  const requests = [];
  const control = { refuseLive: false, gate: null };
  const server = createServer((client) => {
    const upstream = createConnection({ host: '127.0.0.1', port: targetPort });
    let entry = null;
    let refused = false;
    let head = '';
    client.on('data', (chunk) => {
      const t = now();
      if (refused) return;
      if (!entry && head.length < 4096) {
        head += chunk.toString('latin1');
        const live = /^POST \S*\/transcribe\/live[ ?]/.test(head);
        if (live && control.refuseLive) {
          refused = true;
          client.end('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
          upstream.destroy();
          return;
        }
        if (live || /^POST \S*\/transcribe\/stream /.test(head))
          requests.push((entry = { firstUpload: t, firstToken: null, live }));
      }
      if (entry) entry.lastUpload = t;
      upstream.write(chunk);
    });
    let held = Promise.resolve();
    upstream.on('data', (chunk) => {
      if (entry && holdResponseMs && !entry.held) {
        entry.held = true;
        held = delay(holdResponseMs);
      }
      if (control.gate) held = Promise.all([held, control.gate]);
      held.then(() => {
        if (entry && entry.firstToken === null && chunk.toString('utf8').includes('"type":"token"'))
          entry.firstToken = now();
        client.write(chunk);
      });
    });
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', end);
    client.on('close', end);
    upstream.on('error', () => held.then(end));
    upstream.on('close', () => held.then(end));
  });
  return new Promise((ok) =>
    server.listen(listenPort, '127.0.0.1', () =>
      ok(Object.assign(control, { requests, close: () => server.close() })),
    ),
  );
}
