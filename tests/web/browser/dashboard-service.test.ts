// The dashboard against the real reference service on loopback (started by the test run's global
// set-up with a temporary database and outbox); the bridge is the fake one, holding the session
// token as the back end would.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { pageSession, type Handler } from '../support/harness';
import { readCode } from '../support/service';
import { QUIET } from './dashboard-kit';
import { backEnd, call, guestToken, openWith as openWithBackEnd, transcribe } from './service-kit';

const origin = inject('serviceOrigin');
const outbox = inject('serviceOutbox');
const session = pageSession(() => {
  if (!origin) throw new Error(`these tests need the reference service: ${inject('serviceProblem')}`);
});

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

const openWith = (handlers: Record<string, Handler>, storage: Record<string, string>) =>
  openWithBackEnd(session, handlers, storage);

describe('against the reference service', () => {
  test("transcriptions made through the service's own endpoint show in the list, newest first", async () => {
    const token = await guestToken();
    const made: string[] = [];
    for (const sentence of ['please send the report today', 'the meeting is at ten']) {
      const record = await transcribe(token, sentence, 'LIGHT');
      expect(record.polishedText).toBeTruthy();
      made.push(record.polishedText!);
    }
    const { page } = await openWith(backEnd(token), QUIET);
    await page.locator('.recent-text').nth(1).waitFor();
    expect(await page.locator('.recent-text').allTextContents()).toEqual([...made].reverse());
    expect(await page.locator('.chip').count()).toBe(2);
  });

  test('writing style and language reach the service and come back after a new sign-in', async () => {
    // An account of its own, verified with the mailed code.
    const email = `prefs${Date.now()}@example.com`;
    await call('POST', '/api/auth/sign-up/email', undefined, { email, password: 'secret-1', name: 'Ada' });
    await call('POST', '/api/auth/email-otp/verify-email', undefined, {
      email,
      otp: await readCode(outbox, email, 'verify'),
    });
    const signIn = await fetch(`${origin}/api/auth/sign-in/email`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email, password: 'secret-1' }),
    });
    const token = signIn.headers.get('set-auth-token')!;

    // Chosen on the dashboard of a signed-in session ...
    {
      const { page } = await openWith(backEnd(token), QUIET);
      await button(page, 'Settings').click();
      for (const [label, option] of [
        ['Writing Style', 'Formal'],
        ['Language', 'Deutsch'],
      ]) {
        await page.getByRole('combobox', { name: label }).click();
        await page.getByRole('option', { name: option, exact: true }).click();
      }
      await expect
        .poll(async () => (await call('GET', '/api/v1/user/preferences', token)).data?.writingStyle)
        .toBe('FORMAL');
      await expect
        .poll(async () => (await call('GET', '/api/v1/user', token)).data?.preferredLanguage)
        .toBe('de');
      await session.opened!.close();
      session.opened = undefined;
    }

    // ... and back on another installation after signing in there (a guest session first).
    const { page } = await openWith(backEnd(null), { ...QUIET, 'velmora:autostart': 'true' });
    await button(page, 'Sign up free').click();
    await button(page, 'Sign in').click();
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('secret-1');
    await button(page, 'Sign in').click();
    await page.waitForFunction(
      () =>
        localStorage.getItem('velmora:writing_style') === 'FORMAL' &&
        localStorage.getItem('velmora:preferred_language') === 'de',
    );
    await button(page, 'Settings').click();
    expect(await page.getByRole('combobox', { name: 'Writing Style' }).textContent()).toBe('Formal');
    expect(await page.getByRole('combobox', { name: 'Language' }).textContent()).toBe('Deutsch');
  });

  test("'Auto-detect' stays local; the service keeps English", async () => {
    const token = await guestToken();
    const { page } = await openWith(backEnd(token), { ...QUIET, 'velmora:preferred_language': 'nl' });
    await button(page, 'Settings').click();
    await page.getByRole('combobox', { name: 'Language' }).click();
    await page.getByRole('option', { name: 'Auto-detect' }).click();
    await expect
      .poll(async () => (await call('GET', '/api/v1/user', token)).data?.preferredLanguage)
      .toBe('en');
    expect(await page.evaluate(() => localStorage.getItem('velmora:preferred_language'))).toBe('auto');
  });
});
