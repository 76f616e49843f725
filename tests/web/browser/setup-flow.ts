// Helpers for the first-run screens' page tests: the main page loaded on a stopped fake clock, with
// the account service answered by request interception, reaching a screen through the controller's
// own start-up (fresh install → introduction; macOS without the permission → permission screen;
// the Fn shortcut that never arrives → Fn setup).
import { expect, inject } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { openPage, type Handler, type PageSession } from '../support/harness';

export const MAC_USER_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'Authorization, Content-Type',
  'access-control-expose-headers': 'set-auth-token',
};

/** The service a signed-in page talks to: a member session, a guest token for anonymous sign-in. */
async function stubService(page: Page, origin: string) {
  await page.route(`${origin}/api/**`, async (route: Route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const path = new URL(req.url()).pathname;
    if (path === '/api/auth/sign-in/anonymous')
      return route.fulfill({
        status: 200,
        body: '{}',
        headers: { ...CORS, 'set-auth-token': 'guest-token' },
      });
    if (path === '/api/v1/user')
      return route.fulfill({ status: 200, body: '{"data":{"isAnonymous":false}}', headers: CORS });
    if (path.startsWith('/api/v1/transcriptions'))
      return route.fulfill({ status: 200, body: '{"data":[]}', headers: CORS });
    return route.fulfill({ status: 200, body: '{"data":null}', headers: CORS });
  });
}

export type Start = {
  /** Bridge handlers on top of the defaults (no stored token, Linux). */
  handlers?: Record<string, Handler>;
  storage?: Record<string, string>;
  colorScheme?: 'light' | 'dark';
  mac?: boolean;
};

/** Opens the main page with time standing still; a test moves it with `page.clock.runFor`. */
export async function startPage(session: PageSession, start: Start = {}) {
  const initScript =
    COUNT_REPLIES +
    (start.mac
      ? `Object.defineProperty(Navigator.prototype, "userAgent", { get: () => ${JSON.stringify(MAC_USER_AGENT)} });`
      : '');
  session.opened = await openPage(session.browser, 'about:blank', {
    handlers: { get_stored_token: null, get_platform: 'linux', get_fn_usage_type: 0, ...start.handlers },
    storage: start.storage,
    colorScheme: start.colorScheme,
    initScript,
  });
  const { page } = session.opened;
  await stubService(page, inject('pagesServiceOrigin'));
  const t0 = new Date('2026-12-16T09:00:00Z').getTime();
  await page.clock.install({ time: t0 });
  await page.clock.pauseAt(t0 + 1000);
  await session.opened.context.addInitScript(NEXT_TASKS_RUN);
  await page.goto(session.site.url('index.html'));
  return session.opened;
}

// Counts the bridge's answers per command as the page receives them: once the count is seen from
// outside, the page has also run everything that followed the answer up to its next wait (a timer
// started after a command, say), so a test can move the clock without racing it.
const COUNT_REPLIES = `(() => {
  window.__velmoraNative = {
    setTimeout: window.setTimeout.bind(window),
    clearTimeout: window.clearTimeout.bind(window),
    requestAnimationFrame: window.requestAnimationFrame.bind(window),
    cancelAnimationFrame: window.cancelAnimationFrame.bind(window),
  };
  const host = window.__velmoraHost;
  const replies = {};
  window.__velmoraReplies = replies;
  window.__velmoraHost = (cmd, args) => host(cmd, args).finally(() => { replies[cmd] = (replies[cmd] || 0) + 1; });
})();`;

// The fake clock stands still between a test's moves, but the page's rendering must not: animation
// frames and zero-delay timeouts (the UI library runs its effects on them) keep real time; every
// timeout with a delay waits for the test's clock. (The fake clock's timer ids start far above
// the browser's own, so clearing a timer in both is safe.)
const NEXT_TASKS_RUN = `(() => {
  const native = window.__velmoraNative;
  const fakeSet = window.setTimeout;
  const fakeClear = window.clearTimeout;
  window.setTimeout = (fn, ms, ...args) => (!(ms > 0) ? native.setTimeout(fn, 0, ...args) : fakeSet(fn, ms, ...args));
  window.clearTimeout = (id) => { fakeClear(id); native.clearTimeout(id); };
  window.requestAnimationFrame = native.requestAnimationFrame;
  window.cancelAnimationFrame = native.cancelAnimationFrame;
})();`;

/** Resolves once the page has received `count` answers to `cmd`. */
export async function replied(page: Page, cmd: string, count = 1) {
  await expect
    .poll(() => replies(page, cmd), { interval: 20, timeout: 10_000 })
    .toBeGreaterThanOrEqual(count);
}

/** How many answers to `cmd` the page has received. */
export const replies = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => (window as unknown as { __velmoraReplies: Record<string, number> }).__velmoraReplies[c] ?? 0,
    cmd,
  );

/** A signed-in start on macOS without the Accessibility permission: the permission screen. */
export const PERMISSION_START: Start = {
  mac: true,
  handlers: {
    get_stored_token: 'member-token',
    get_platform: 'macos',
    check_accessibility_permission: false,
  },
};

/** A signed-in start with the Fn shortcut whose presses do not arrive: the Fn setup after 3 s. */
export const FN_START: Start = {
  mac: true,
  handlers: { get_stored_token: 'member-token', get_platform: 'linux', get_fn_usage_type: 2 },
  storage: { 'velmora:shortcut': 'fn' },
};

export const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
