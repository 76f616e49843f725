/**
 * Page-test harness: the built pages in Debian's Chromium with a fake bridge.
 *
 * Usage (a Vitest file under tests/web/browser/ or tests/<area>/web/, run by the "web" project,
 * e.g. `tests/web/run.sh web` or `cd web && npx vitest run --project web`):
 *
 *   import { inject } from "vitest";
 *   import { launchChromium, openPage, serveDist } from "../support/harness"; // path from your file
 *
 *   let browser, site;
 *   beforeAll(async () => {
 *     site = await serveDist(inject("distDir"));   // the dist built once by global-setup.ts
 *     browser = await launchChromium();
 *   });
 *   afterAll(async () => { await browser?.close(); await site?.close(); });
 *
 *   test("...", async () => {
 *     const { page, bridge, close } = await openPage(browser, site.url("overlay.html"), {
 *       handlers: { get_auth_token: () => "tok", start_recording: () => { throw "Already recording"; } },
 *       colorScheme: "dark",
 *     });
 *     await bridge.fire("overlay:state", "recording");          // deliver an event to the page
 *     const call = await bridge.waitForCall("plugin:event|emit"); // awaits, no sleeping
 *     expect(bridge.calls.map((c) => c.cmd)).toContain("resize_overlay");
 *     await close();
 *   });
 *
 * The fake `window.velmora` is installed before any page script (addInitScript). Every invoke, and
 * listen/emit/emitTo (which go through invoke as "plugin:event|listen|emit|emit_to", like the real
 * bridge), is recorded in `bridge.calls` and answered by `handlers[cmd]` (value, or a function of
 * the arguments; a thrown Error or string rejects the promise with that text, as the shell does).
 * Commands without a handler resolve with null. `emit` also reaches the page's own listeners, since
 * the shell broadcasts events to every page.
 *
 * Chromium is /usr/bin/chromium (override with VELMORA_CHROMIUM); nothing downloads a browser.
 */
import { createServer, type Server } from 'node:http';
import { readFile, stat, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, inject } from 'vitest';

export type Handler = unknown | ((args: Record<string, unknown>) => unknown);
export type Call = { cmd: string; args: Record<string, unknown> };

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ico': 'image/x-icon',
};

export type Site = { origin: string; url: (page: string) => string; close: () => Promise<void> };

/** Serves a built dist folder read-only on a free loopback port. */
export async function serveDist(dir: string): Promise<Site> {
  const root = resolve(dir);
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (file !== root && !file.startsWith(root + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    url: (page) => `${origin}/${page.replace(/^\//, '')}`,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** Headless Debian Chromium, quiet on the network, with a fresh profile per launch. */
export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--font-render-hinting=none',
    ],
  });
}

/** Runs `fn` with a fresh, deleted-afterwards user-data folder (for persistent contexts). */
export async function withProfileDir<T>(fn: (dir: string) => Promise<T>): Promise<T> {
  const dir = await mkdtemp(join(tmpdir(), 'velmora-chromium-'));
  try {
    return await fn(dir);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

export type FakeBridge = {
  calls: Call[];
  handlers: Record<string, Handler>;
  /** Delivers an event to the page's listeners, as the shell would. */
  fire: (event: string, payload?: unknown) => Promise<void>;
  /** Resolves with the first recorded call of `cmd` (matching `where`), already made or still to come. */
  waitForCall: (cmd: string, where?: (args: Record<string, unknown>) => boolean) => Promise<Call>;
  callsOf: (cmd: string) => Call[];
};

export type OpenOptions = {
  handlers?: Record<string, Handler>;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
  /** localStorage entries set before the page's scripts run. */
  storage?: Record<string, string>;
  /** Extra script run before the page's scripts (after the fake bridge). */
  initScript?: string;
};

export type Opened = {
  page: Page;
  context: BrowserContext;
  bridge: FakeBridge;
  /** Uncaught page errors seen so far. */
  pageErrors: string[];
  close: () => Promise<void>;
};

const FAKE_BRIDGE = `(() => {
  const listeners = new Map();
  let nextListener = 1;
  function invoke(cmd, args) {
    const a = args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args));
    return window.__velmoraHost(String(cmd), a).then((r) => (r.ok ? r.value : Promise.reject(r.error)));
  }
  function deliver(event, payload) {
    const hs = listeners.get(event);
    if (!hs) return;
    for (const [id, h] of Array.from(hs)) {
      try { h({ event, id, payload: payload === undefined ? null : payload }); } catch (e) { console.error(e); }
    }
  }
  function listen(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    const unlisten = () => { const hs = listeners.get(event); if (hs) hs.delete(id); };
    return invoke("plugin:event|listen", { event }).then(() => unlisten);
  }
  function emit(event, payload) {
    const p = payload === undefined ? null : payload;
    return invoke("plugin:event|emit", { event, payload: p }).then((v) => { deliver(event, p); return v; });
  }
  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target, event, payload: payload === undefined ? null : payload });
  }
  Object.defineProperty(window, "velmora", {
    value: Object.freeze({ invoke, listen, emit, emitTo }), writable: false, configurable: false,
  });
  Object.defineProperty(window, "__velmoraFake", { value: { deliver }, writable: false });
})();`;

/** Opens `url` in a fresh context with the fake bridge installed before the page loads. */
export async function openPage(browser: Browser, url: string, options: OpenOptions = {}): Promise<Opened> {
  const context = await browser.newContext({
    colorScheme: options.colorScheme ?? 'light',
    viewport: options.viewport ?? { width: 520, height: 750 },
    deviceScaleFactor: 1,
  });
  const calls: Call[] = [];
  const waiters: { cmd: string; where?: (a: Record<string, unknown>) => boolean; done: (c: Call) => void }[] =
    [];
  const bridge: FakeBridge = {
    calls,
    handlers: { ...(options.handlers ?? {}) },
    fire: async (event, payload) => {
      await page.evaluate(([e, p]) => (window as any).__velmoraFake.deliver(e, p), [
        event,
        payload ?? null,
      ] as const);
    },
    waitForCall: (cmd, where) => {
      const found = calls.find((c) => c.cmd === cmd && (!where || where(c.args)));
      if (found) return Promise.resolve(found);
      return new Promise((done) => waiters.push({ cmd, where, done }));
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
  };
  await context.exposeFunction('__velmoraHost', async (cmd: string, args: Record<string, unknown>) => {
    const call = { cmd, args };
    calls.push(call);
    for (let i = waiters.length - 1; i >= 0; i--) {
      const w = waiters[i];
      if (w.cmd === cmd && (!w.where || w.where(args))) {
        waiters.splice(i, 1);
        w.done(call);
      }
    }
    const handler = bridge.handlers[cmd];
    try {
      const value =
        typeof handler === 'function' ? await (handler as (a: unknown) => unknown)(args) : handler;
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  });
  await context.addInitScript(FAKE_BRIDGE);
  if (options.storage) {
    await context.addInitScript((entries: Record<string, string>) => {
      if (location.protocol !== 'http:' && location.protocol !== 'https:') return; // about:blank has no storage
      if (sessionStorage.getItem('__velmoraSeeded')) return;
      sessionStorage.setItem('__velmoraSeeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  if (options.initScript) await context.addInitScript(options.initScript);
  const page = await context.newPage();
  const pageErrors: string[] = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  if (process.env.VELMORA_PAGE_CONSOLE) page.on('console', (m) => console.log(`[page] ${m.text()}`));
  await page.goto(url);
  return { page, context, bridge, pageErrors, close: () => context.close() };
}

/** What a test file shares: one Chromium and one served build; `opened` is the page of the test. */
export type PageSession = { browser: Browser; site: Site; opened: Opened | undefined };

/**
 * Registers a test file's hooks: before all, serve the built pages and launch Chromium (after
 * `check`, which may throw to say the file cannot run); after each test, fail on page errors and
 * close the page the test opened; after all, close both.
 */
export function pageSession(check?: () => void): PageSession {
  const session = { opened: undefined } as PageSession;
  beforeAll(async () => {
    check?.();
    session.site = await serveDist(inject('distDir'));
    session.browser = await launchChromium();
  });
  afterAll(async () => {
    await session.browser?.close();
    await session.site?.close();
  });
  afterEach(async () => {
    expect(session.opened?.pageErrors ?? []).toEqual([]);
    await session.opened?.close();
    session.opened = undefined;
  });
  return session;
}

/**
 * Waits until the page's finite animations and transitions have ended (the endless ones, such as
 * a pulsing dot, are left running). One cut short has settled too: its `finished` rejects.
 */
export function animationsSettled(page: Page): Promise<unknown> {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}
