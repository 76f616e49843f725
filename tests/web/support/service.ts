/**
 * The reference service for page tests: one instance per test run on a free loopback port, with a
 * temporary database and outbox (started by global-setup.ts; tests read its origin with
 * `inject("serviceOrigin")` and codes with `readCode`).
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export type Service = { origin: string; outbox: string; stop: () => Promise<void> };

const top = fileURLToPath(new URL('../../..', import.meta.url));

/** The server binary: $VELMORA_SERVER_BIN, else the first build/<dir>/server/velmora-server found. */
export async function findServerBinary(): Promise<string | undefined> {
  const fromEnv = process.env.VELMORA_SERVER_BIN;
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : undefined;
  const build = join(top, 'build');
  if (!existsSync(build)) return undefined;
  for (const dir of ['web', ...(await readdir(build))]) {
    const bin = join(build, dir, 'server', 'velmora-server');
    if (existsSync(bin)) return bin;
  }
  return undefined;
}

/** Starts the service; `extraArgs` go after the standard ones (e.g. ["--latest-version", "9.0.0"]). */
export async function startService(bin: string, extraArgs: string[] = []): Promise<Service> {
  const data = await mkdtemp(join(tmpdir(), 'velmora-service-'));
  const outbox = join(data, 'outbox');
  const child: ChildProcess = spawn(
    bin,
    [
      '--host',
      '127.0.0.1',
      '--port',
      '0',
      '--db',
      join(data, 'velmora.db'),
      '--outbox',
      outbox,
      '--decoders',
      '1',
      // The page tests sign up and in far more often from one address than anyone would.
      '--client-rate',
      '1000000',
      '--auth-rate',
      '1000000',
      '--guests-per-hour',
      '1000000',
      '--codes-per-hour',
      '1000000',
      '--client-codes-per-hour',
      '1000000',
      ...extraArgs,
    ],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, HOME: data, XDG_DATA_HOME: data } },
  );
  let log = '';
  child.stderr!.on('data', (d) => (log += String(d)));
  const started = new Promise<string>((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`service did not start in 60 s:\n${log}`)), 60_000);
    child.stdout!.on('data', (d) => {
      out += String(d);
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`service exited with ${code}:\n${log}`));
    });
  });
  let origin: string;
  try {
    origin = await started;
  } catch (e) {
    child.kill('SIGKILL');
    await rm(data, { recursive: true, force: true });
    throw e;
  }
  return {
    origin,
    outbox,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((ok) => child.once('exit', ok));
        child.kill('SIGTERM');
        // A stop request that lands while the service is still starting can go unheard.
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await gone;
        clearTimeout(timer);
      }
      await rm(data, { recursive: true, force: true });
    },
  };
}

/**
 * The newest code mailed to `email` for `purpose` ("reset-password", or anything else for sign-up).
 * The request that mails it may still be on its way (a page's click returns before the service has
 * answered), so the outbox is read again until the message is there or `timeoutMs` has passed.
 */
export async function readCode(
  outbox: string,
  email: string,
  purpose: 'reset-password' | 'verify',
  timeoutMs = 10_000,
): Promise<string> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const code = await findCode(outbox, email, purpose);
    if (code) return code;
    if (Date.now() > deadline) throw new Error(`no ${purpose} code for ${email} in ${outbox}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function findCode(
  outbox: string,
  email: string,
  purpose: 'reset-password' | 'verify',
): Promise<string | undefined> {
  const names = (await readdir(outbox).catch(() => [] as string[])).filter((n) => n.endsWith('.txt')).sort();
  for (const name of names.reverse()) {
    const text = await readFile(join(outbox, name), 'utf8');
    const to = /^to: (.*)$/m.exec(text)?.[1];
    const kind = /^purpose: (.*)$/m.exec(text)?.[1];
    if (to !== email) continue;
    if ((kind === 'reset-password') !== (purpose === 'reset-password')) continue;
    const code = /^code: (\d{6})$/m.exec(text)?.[1];
    if (code) return code;
  }
  return undefined;
}
