// Helpers for the sign-in flow's page tests: an account service stand-in by request interception
// (only where a test needs answers the reference service never gives, or must hold a request
// open), and moves through the flow.
import type { Page, Route } from 'playwright-core';

export type StubReply = { status?: number; body?: string; headers?: Record<string, string> };
export type StubRequest = { path: string; method: string; body: unknown; headers: Record<string, string> };

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'Authorization, Content-Type',
  'access-control-expose-headers': 'set-auth-token',
};

/** Answers every account request with `reply(request)` (default: 200 "{}"); returns the log. */
export async function stubAccount(
  page: Page,
  origin: string,
  reply: (r: StubRequest) => StubReply | Promise<StubReply> = () => ({}),
): Promise<StubRequest[]> {
  const seen: StubRequest[] = [];
  await page.route(`${origin}/api/auth/**`, async (route: Route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const text = req.postData();
    const r: StubRequest = {
      path: new URL(req.url()).pathname.replace(/^\/api\/auth/, ''),
      method: req.method(),
      body: text ? JSON.parse(text) : undefined,
      headers: await req.allHeaders(),
    };
    seen.push(r);
    const a = await reply(r);
    await route.fulfill({
      status: a.status ?? 200,
      body: a.body ?? '{}',
      headers: { ...CORS, ...(a.headers ?? {}) },
    });
  });
  return seen;
}

/** A promise with its resolver outside, to hold a stubbed request or a bridge call open. */
export function gate<T = void>() {
  let open!: (v: T) => void;
  const promise = new Promise<T>((ok) => (open = ok));
  return { promise, open };
}

export const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

/** Goes from the sign-in screen to `mode`, with stubbed successes on the way. */
export type Mode = 'login' | 'signup' | 'signup-otp' | 'forgot' | 'forgot-reset';

export async function goTo(page: Page, mode: Mode, email = 'ada@example.com') {
  if (mode === 'signup' || mode === 'signup-otp') await button(page, 'Sign up').click();
  if (mode === 'signup-otp') {
    await page.getByLabel('Full name').fill('Ada Lovelace');
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('secret-1');
    await button(page, 'Sign up').click();
    await page.getByText('Enter verification code').waitFor();
  }
  if (mode === 'forgot' || mode === 'forgot-reset') await button(page, 'Forgot password?').click();
  if (mode === 'forgot-reset') {
    await page.getByLabel('Email').fill(email);
    await button(page, 'Send code').click();
    await page.getByLabel('Reset code').waitFor();
  }
}

/**
 * Makes the page start on the sign-in screen, as it does for a user who has used the application
 * before, has no stored session and cannot get a guest session: a preference in local storage (so
 * not a fresh install) and the guest sign-in refused. Call after `stubAccount` (later routes win),
 * before the page loads, and open the page with `storage: NOT_FRESH`.
 */
export const NOT_FRESH = { 'velmora:autostart': 'true' };
export async function refuseGuest(page: Page) {
  await page.route('**/api/auth/sign-in/anonymous', (route) => route.abort('connectionrefused'));
}
