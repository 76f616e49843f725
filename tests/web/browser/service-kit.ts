// Helpers for page tests against the real reference service (started by the test run's global
// set-up): direct calls to its API, accounts and guest sessions, transcriptions made through its
// own endpoint, and a fake back end that holds the session token as the real one would.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inject } from 'vitest';
import { openPage, type Handler, type Opened, type PageSession } from '../support/harness';
import { seedStorage } from './dashboard-kit';
import { readCode } from '../support/service';

/** One JSON request to the service; a non-2xx answer throws with its status and body. */
export async function call<T = { data?: Record<string, unknown> }>(
  method: string,
  path: string,
  token?: string,
  body?: unknown,
): Promise<T> {
  const headers: Record<string, string> = {};
  if (token) headers.authorization = `Bearer ${token}`;
  if (body !== undefined) headers['content-type'] = 'application/json';
  const r = await fetch(`${inject('serviceOrigin')}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${await r.text()}`);
  return (await r.json()) as T;
}

/** Signs in with e-mail and password; the response as the service gives it (token in its header). */
export const signIn = (email: string, password: string) =>
  fetch(`${inject('serviceOrigin')}/api/auth/sign-in/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });

export async function guestToken(): Promise<string> {
  const r = await fetch(`${inject('serviceOrigin')}/api/auth/sign-in/anonymous`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: '{}',
  });
  return r.headers.get('set-auth-token')!;
}

/** A new account, verified with the mailed code, and a session of it. */
export async function verifiedAccount(email: string, password: string): Promise<string> {
  await call('POST', '/api/auth/sign-up/email', undefined, { email, password, name: 'Ada' });
  await call('POST', '/api/auth/email-otp/verify-email', undefined, {
    email,
    otp: await readCode(inject('serviceOutbox'), email, 'verify'),
  });
  return (await signIn(email, password)).headers.get('set-auth-token')!;
}

/** A spoken sentence as 16 kHz mono FLAC, as the app would upload it. */
export function speech(text: string): Buffer {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-speech-'));
  try {
    execFileSync('flite', ['-voice', 'kal16', '-t', text, '-o', join(dir, 's.wav')]);
    execFileSync('sox', [join(dir, 's.wav'), '-r', '16000', '-c', '1', '-b', '16', join(dir, 's.flac')]);
    return readFileSync(join(dir, 's.flac'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Transcribes `sentence` for the session through the service's own endpoint; the stored record. */
export async function transcribe(
  token: string,
  sentence: string,
  enhancementLevel = 'LIGHT',
): Promise<{ id?: string; polishedText?: string }> {
  const form = new FormData();
  form.append(
    'audio',
    new Blob([new Uint8Array(speech(sentence))], { type: 'audio/flac' }),
    'recording.flac',
  );
  form.append('enhancementLevel', enhancementLevel);
  const r = await fetch(`${inject('serviceOrigin')}/api/v1/transcribe`, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}` },
    body: form,
  });
  if (r.status !== 200) throw new Error(`transcribe: ${r.status} ${await r.text()}`);
  return (await r.json()) as { id?: string; polishedText?: string };
}

/**
 * A session held by the fake back end: the live token (`set_auth_token`, read by the page with
 * `get_auth_token`) and the stored one (`store_token`, `get_stored_token`, `delete_stored_token`).
 */
export function backEnd(stored: string | null): Record<string, Handler> {
  let live: string | null = stored;
  let kept: string | null = stored;
  return {
    get_stored_token: () => kept,
    store_token: (a: Record<string, unknown>) => void (kept = (a.token as string | null) ?? null),
    delete_stored_token: () => void (kept = null),
    set_auth_token: (a: Record<string, unknown>) => void (live = (a.token as string | null) ?? null),
    get_auth_token: () => live,
    get_platform: 'linux',
    check_accessibility_permission: true,
    'plugin:app|version': '0.1.9',
    'plugin:autostart|is_enabled': true,
  };
}

/** Opens the main page with the given back end and local storage (the test's page of `session`). */
export async function openWith(
  session: PageSession,
  handlers: Record<string, Handler>,
  storage: Record<string, string>,
): Promise<Opened> {
  session.opened = await openPage(session.browser, 'about:blank', {
    handlers,
    initScript: seedStorage(storage),
  });
  await session.opened.page.goto(session.site.url('index.html'));
  return session.opened;
}
