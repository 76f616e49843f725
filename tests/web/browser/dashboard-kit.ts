// Helpers for the dashboard's page tests: the page opened on the dashboard with the fake bridge,
// and a stand-in for the service's user-data API by request interception (only where a test needs
// answers or failures the reference service never gives; the tests against the real service are
// in dashboard-service.test.ts).
import type { Page, Route } from 'playwright-core';
import { expect } from 'vitest';
import { openPage, type Handler, type OpenOptions, type Opened, type PageSession } from '../support/harness';
import { expectAccessible as expectAccessibleInBothPalettes } from '../support/axe';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'Authorization, Content-Type',
  'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
};

export type DataRequest = { method: string; path: string; body: unknown; authorization?: string };
export type DataReply = { status?: number; body?: unknown } | 'offline';

export type DataStub = {
  seen: DataRequest[];
  /** Rows answered by GET /transcriptions (raw records, as the service would send them). */
  rows: unknown[];
  guest: boolean;
  /** Overrides the answer to a request; return undefined for the default one. */
  reply?: (r: DataRequest) => DataReply | undefined | Promise<DataReply | undefined>;
  /** Resolves with the next matching request (made from now on). */
  next: (method: string, path: string) => Promise<DataRequest>;
  /** Resolves with the first matching request, already made or still to come. */
  waitFor: (method: string, path: string) => Promise<DataRequest>;
};

/** Answers the user-data API (`<origin>/api/v1/**`) from the stub's fields. */
export async function stubData(page: Page, origin: string, init: Partial<DataStub> = {}): Promise<DataStub> {
  const waiters: { method: string; path: string; done: (r: DataRequest) => void }[] = [];
  const stub: DataStub = {
    seen: [],
    rows: [],
    guest: false,
    ...init,
    next: (method, path) => new Promise((done) => waiters.push({ method, path, done })),
    waitFor: (method, path) => {
      const made = stub.seen.find((r) => r.method === method && r.path === path);
      return made ? Promise.resolve(made) : new Promise((done) => waiters.push({ method, path, done }));
    },
  };
  await page.route(`${origin}/api/v1/**`, async (route: Route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(req.url());
    const text = req.postData();
    const r: DataRequest = {
      method: req.method(),
      path: url.pathname.replace(/^\/api\/v1/, '') + url.search,
      body: text ? JSON.parse(text) : undefined,
      authorization: (await req.allHeaders()).authorization,
    };
    stub.seen.push(r);
    for (let i = waiters.length - 1; i >= 0; i--) {
      if (waiters[i].method === r.method && waiters[i].path === r.path) waiters.splice(i, 1)[0].done(r);
    }
    const custom = await stub.reply?.(r);
    if (custom === 'offline') return route.abort('connectionrefused');
    const answer = custom ?? defaultAnswer(stub, r);
    await route.fulfill({
      status: answer.status ?? 200,
      headers: { ...CORS, 'content-type': 'application/json' },
      body: answer.status === 204 ? '' : JSON.stringify(answer.body ?? {}),
    });
  });
  return stub;
}

function defaultAnswer(stub: DataStub, r: DataRequest): { status?: number; body?: unknown } {
  if (r.method === 'GET' && r.path === '/user') return { body: { data: { isAnonymous: stub.guest } } };
  if (r.method === 'GET' && r.path.startsWith('/transcriptions')) return { body: { data: stub.rows } };
  if (r.method === 'GET' && r.path === '/user/preferences') return { body: { data: {} } };
  if (r.method === 'GET' && r.path === '/desktop/latest') return { body: { version: '0.1.9' } };
  return { body: { data: {} } };
}

/** The bridge answers of a signed-in session on Linux with the accessibility permission. */
export const signedIn = (): Record<string, Handler> => ({
  get_stored_token: 'tok',
  get_auth_token: 'tok',
  get_platform: 'linux',
  check_accessibility_permission: true,
  'plugin:app|version': '0.1.9',
  'plugin:autostart|is_enabled': true,
});

export type DashboardOptions = OpenOptions & {
  data?: Partial<DataStub>;
  origin: string;
  mac?: boolean;
  /** Wait until the first load of the list has ended (default true). */
  listLoaded?: boolean;
};

const MAC_AGENT = `Object.defineProperty(Navigator.prototype, "userAgent", {
  get: () => "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36",
});`;

/**
 * A script seeding local storage once per context. Used instead of the harness's `storage`
 * option: these pages start at about:blank (so request stand-ins are in place before the page
 * loads), where storage cannot be touched.
 */
export const seedStorage = (entries: Record<string, string>) =>
  `if (location.protocol === "http:" && !sessionStorage.getItem("__seeded")) {
    sessionStorage.setItem("__seeded", "1");
    for (const [k, v] of Object.entries(${JSON.stringify(entries)})) localStorage.setItem(k, v);
  }`;

/** Opens the main page with a stored session and waits for the dashboard. */
export async function openDashboard(
  session: PageSession,
  options: DashboardOptions,
): Promise<Opened & { data: DataStub }> {
  const { data: dataInit, origin, mac, storage, listLoaded = true, ...open } = options;
  const seed = seedStorage(storage ?? {});
  session.opened = await openPage(session.browser, 'about:blank', {
    ...open,
    handlers: { ...signedIn(), ...(open.handlers ?? {}) },
    initScript: [seed, mac ? MAC_AGENT : '', open.initScript ?? ''].join('\n'),
  });
  const data = await stubData(session.opened.page, origin, dataInit);
  // Times show the same on every machine: UTC, in US English.
  const cdp = await session.opened.context.newCDPSession(session.opened.page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'UTC' });
  await cdp.send('Emulation.setLocaleOverride', { locale: 'en-US' });
  await session.opened.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await session.opened.page.goto(session.site.url('index.html'));
  const { page, bridge } = session.opened;
  await page.locator('.dashboard:not(.loading-screen)').waitFor();
  // The hotkey is registered once the dashboard shows; a successful registration clears the status
  // line, so tests that set one wait for it. One more round trip delivers its answer first.
  await bridge.waitForCall('plugin:global-shortcut|register');
  await page.evaluate(() =>
    (window as unknown as { velmora: { invoke: (c: string) => Promise<unknown> } }).velmora.invoke(
      'test:settled',
    ),
  );
  if (listLoaded) await page.locator('.recent-card[aria-busy="false"]').waitFor();
  return { ...session.opened, data };
}

/** Local storage in which the shortcut banner was dismissed. */
export const QUIET = { 'velmora:shortcut_banner_dismissed': 'true' };

/**
 * openDashboard for one test file's session and origin, with the shortcut banner dismissed; entries
 * in `options.storage` are added to that (or override it).
 */
export const dashboardOpener =
  (session: PageSession, origin: string) =>
  (options: Partial<DashboardOptions> = {}) =>
    openDashboard(session, { origin, ...options, storage: { ...QUIET, ...(options.storage ?? {}) } });

/** A transcription record as the service sends it. */
export const record = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  polishedText: `Text ${id}`,
  rawTranscript: `raw ${id}`,
  createdAt: '2026-12-15T09:05:00Z',
  processingMs: 840,
  status: 'COMPLETED',
  ...fields,
});

/**
 * axe's findings in both palettes (see support/axe.ts), less one known question outside these
 * screens: the shortcut editor's accessible name, which does not repeat the keys its box shows.
 */
export function expectAccessible(page: Page, disable: string[] = []): Promise<void> {
  return expectAccessibleInBothPalettes(
    page,
    disable,
    (rule, target) => rule === 'label-content-name-mismatch' && /\.shortcut-box\b/.test(target),
  );
}
