// The sign-in flow's happy paths against the real reference service on loopback (started by the
// test run's global set-up with a temporary database and outbox); the bridge is the fake one.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { pageSession, openPage, type Opened, type OpenOptions } from '../support/harness';
import { readCode } from '../support/service';
import { NOT_FRESH, refuseGuest } from './flow';

const origin = inject('serviceOrigin');
const outbox = inject('serviceOutbox');
let serial = 0;

const session = pageSession(() => {
  if (!origin) throw new Error(`these tests need the reference service: ${inject('serviceProblem')}`);
});

const freshEmail = () => `user${Date.now()}-${++serial}@example.com`;
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

async function open(options: OpenOptions = {}) {
  session.opened = await openPage(session.browser, 'about:blank', { storage: NOT_FRESH, ...options });
  await refuseGuest(session.opened.page);
  await session.opened.page.goto(session.site.url('index.html'));
  await session.opened.page.getByRole('heading', { name: 'Velmora' }).waitFor();
  return session.opened;
}

async function post(path: string, body: unknown, token?: string) {
  const headers: Record<string, string> = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  return fetch(`${origin}/api/auth${path}`, { method: 'POST', headers, body: JSON.stringify(body) });
}

async function signUp(page: Page, email: string, password: string) {
  await button(page, 'Sign up').click();
  await page.getByLabel('Full name').fill('Ada Lovelace');
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await button(page, 'Sign up').click();
  await page.getByText('Enter verification code').waitFor();
}

async function profile(token: string) {
  const r = await fetch(`${origin}/api/v1/user`, { headers: { authorization: `Bearer ${token}` } });
  return { status: r.status, body: (await r.json()) as { data?: { isAnonymous?: boolean } } };
}

describe('against the reference service', () => {
  test('sign-up, code from the outbox, verification: signed in with a working token', async () => {
    const { page, bridge } = await open();
    const email = freshEmail();
    await signUp(page, email, 'secret-1');
    await page.getByLabel('Verification code').fill('000000');
    await button(page, 'Verify').click();
    // A wrong code: the service's words, and still on the screen.
    expect(await page.locator('.error').innerText()).toBe('Invalid or expired code');
    await page.getByLabel('Verification code').fill(await readCode(outbox, email, 'verify'));
    await button(page, 'Verify').click();
    const stored = await bridge.waitForCall('store_token');
    expect(bridge.callsOf('set_api_url')[0].args).toEqual({ url: `${origin}/api/v1` });
    const me = await profile(String(stored.args.token));
    expect(me.status).toBe(200);
    expect(me.body.data?.isAnonymous).toBe(false);
  });

  test('forgot password, code from the outbox, reset, then sign in with the new password only', async () => {
    const email = freshEmail();
    await post('/sign-up/email', { email, password: 'old-secret', name: 'Ada' });
    await post('/email-otp/verify-email', { email, otp: await readCode(outbox, email, 'verify') });

    const { page, bridge } = await open();
    await button(page, 'Forgot password?').click();
    await page.getByLabel('Email').fill(email);
    await button(page, 'Send code').click();
    await page.getByLabel('Reset code').fill(await readCode(outbox, email, 'reset-password'));
    await page.getByLabel('New password').fill('new-secret');
    await page.getByLabel('Confirm password').fill('new-secret');
    await button(page, 'Update password').click();

    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('old-secret');
    await button(page, 'Sign in').click();
    expect(await page.locator('.error').innerText()).toBe('Invalid email or password');
    await page.getByLabel('Password').fill('new-secret');
    await button(page, 'Sign in').click();
    const stored = await bridge.waitForCall('store_token');
    expect((await profile(String(stored.args.token))).status).toBe(200);
  });

  test('a guest who signs up sends the guest token as bearer', async () => {
    const guest = (await post('/sign-in/anonymous', {})).headers.get('set-auth-token');
    expect(guest).toBeTruthy();
    const { page } = await open({
      handlers: { get_stored_token: guest },
      storage: { ...NOT_FRESH, 'velmora:shortcut_banner_dismissed': 'true' },
    });
    // The guest lands on the dashboard and asks to sign up from there.
    await page.getByRole('button', { name: 'Sign up free' }).click();
    const signUpRequest = page.waitForRequest(
      (r) => r.url().endsWith('/api/auth/sign-up/email') && r.method() === 'POST',
    );
    await signUp(page, freshEmail(), 'secret-1');
    expect(await (await signUpRequest).headerValue('authorization')).toBe(`Bearer ${guest}`);
  });
});
