// The feedback dialog, account deletion and the update notice against the real reference service
// on loopback; the bridge is the fake one, holding the session token as the back end would. What
// the service stored is read from its database file with the sqlite3 tool.
import { afterAll, beforeAll, describe, expect, inject, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import type { Page, Route } from 'playwright-core';
import { pageSession } from '../support/harness';
import { findServerBinary, startService, type Service } from '../support/service';
import { backEnd, call, guestToken, openWith, signIn, transcribe, verifiedAccount } from './service-kit';

const origin = inject('serviceOrigin');
const outbox = inject('serviceOutbox');
const session = pageSession(() => {
  if (!origin) throw new Error(`these tests need the reference service: ${inject('serviceProblem')}`);
});

// Not a fresh installation (so a lost session falls back to a guest one) and no shortcut notice.
const STORAGE = { 'velmora:shortcut_banner_dismissed': 'true', 'velmora:autostart': 'true' };
const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
let serial = 0;

/** Rows of a read-only query on the service's database. */
function query(sql: string, ...params: string[]): Record<string, unknown>[] {
  const db = join(dirname(outbox), 'velmora.db');
  const args = ['-readonly', '-json', '-cmd', '.timeout 5000'];
  params.forEach((p, i) => args.push('-cmd', `.parameter set ?${i + 1} '${p.replace(/'/g, "''")}'`));
  const out = execFileSync('sqlite3', [...args, db, sql], { encoding: 'utf8' });
  return out.trim() === '' ? [] : (JSON.parse(out) as Record<string, unknown>[]);
}

const userId = async (token: string) => String((await call('GET', '/api/v1/user', token)).data?.id);

describe('against the reference service', () => {
  test('feedback is stored for the user, trimmed, with its category and contact choice', async () => {
    const token = await guestToken();
    const id = await userId(token);
    const { page } = await openWith(session, backEnd(token), STORAGE);
    await button(page, 'Send Feedback').click();
    await page.getByRole('combobox', { name: 'Category' }).click();
    await page.getByRole('option', { name: 'Feature Request' }).click();
    await page.getByLabel('Message').fill('  Please add a history search.  ');
    await page.getByLabel('You may contact me about this feedback').uncheck();
    await button(page, 'Send').click();
    await page.getByText('Thanks for your feedback!').waitFor();
    expect(
      query('SELECT category, message, source, contactable FROM feedback WHERE user_id = ?1', id),
    ).toEqual([
      { category: 'feature', message: 'Please add a history search.', source: 'desktop', contactable: 0 },
    ]);
  });

  test('deleting the account removes the user and its transcriptions; the app goes on as a guest', async () => {
    const email = `leaving${Date.now()}-${++serial}@example.com`;
    const token = await verifiedAccount(email, 'secret-1');
    const id = await userId(token);
    await transcribe(token, 'please send the report today');
    expect(query('SELECT count(*) AS n FROM transcriptions WHERE user_id = ?1', id)).toEqual([{ n: 1 }]);

    const { page, bridge } = await openWith(session, backEnd(token), STORAGE);
    await button(page, 'Sign out').waitFor();
    await button(page, 'Settings').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete account' }).click();
    await page.getByLabel('Type DELETE to confirm:').fill('DELETE');
    await page.getByRole('dialog').getByRole('button', { name: 'Delete account' }).click();

    // Signed out, and a fresh guest session in its place.
    await button(page, 'Sign up free').waitFor();
    expect(await page.getByRole('dialog').count()).toBe(0);
    await bridge.waitForCall('delete_stored_token');
    const guest = String((await bridge.waitForCall('store_token')).args.token);
    expect(guest === token).toBe(false);
    expect((await call('GET', '/api/v1/user', guest)).data).toMatchObject({ isAnonymous: true });

    // The account is gone: no user, no transcriptions, no session, no sign-in with the old password.
    expect(query('SELECT count(*) AS n FROM users WHERE id = ?1', id)).toEqual([{ n: 0 }]);
    expect(query('SELECT count(*) AS n FROM transcriptions WHERE user_id = ?1', id)).toEqual([{ n: 0 }]);
    expect(
      (await fetch(`${origin}/api/v1/user`, { headers: { authorization: `Bearer ${token}` } })).status,
    ).toBe(401);
    const again = await signIn(email, 'secret-1');
    expect(again.ok).toBe(false);
    expect(again.headers.get('set-auth-token')).toBeNull();
  });

  test("a session the service no longer knows: the deletion's refusal is shown and nothing changes", async () => {
    const token = await guestToken();
    const { page, bridge } = await openWith(session, backEnd(token), STORAGE);
    await button(page, 'Sign up free').waitFor();
    await call('DELETE', '/api/v1/user', token, { confirm: 'DELETE' }).catch(() => undefined); // gone behind the app's back
    await button(page, 'Settings').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete account' }).click();
    await page.getByLabel('Type DELETE to confirm:').fill('DELETE');
    await page.getByRole('dialog').getByRole('button', { name: 'Delete account' }).click();
    // The service's own words for a session it no longer knows.
    expect(await page.getByRole('dialog').getByRole('alert').innerText()).toBe(
      'Session expired or not valid; please sign in again',
    );
    expect(bridge.callsOf('delete_stored_token')).toHaveLength(0);
  });
});

describe('a service that announces a newer version', () => {
  let newer: Service | undefined;
  beforeAll(async () => {
    const bin = await findServerBinary();
    if (!bin) throw new Error('reference service binary not found');
    newer = await startService(bin, ['--latest-version', '0.2.0']);
  });
  afterAll(async () => {
    await newer?.stop();
  });

  test('the notice appears and leads to the download page', async () => {
    const { page, bridge } = await openWith(session, backEnd(await guestToken()), STORAGE);
    await button(page, 'Sign up free').waitFor();
    // The pages were built for the run's service; their version question goes to this one instead.
    await page.route(`${origin}/api/v1/desktop/latest`, (route: Route) =>
      route.continue({ url: `${newer!.origin}/api/v1/desktop/latest` }),
    );
    await page.reload();
    await button(page, 'New version 0.2.0 available — update now').click();
    expect((await bridge.waitForCall('plugin:opener|open_url')).args).toEqual({ url: `${origin}/download` });
  });
});
