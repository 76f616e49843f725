import { afterEach, describe, expect, test, vi } from 'vitest';
import { authRequest, failureMessage, signInAnonymously } from '../../../web/src/api/auth';
import { serviceAddresses, services } from '../../../web/src/api/config';

type Seen = { url: string; method: string; headers: [string, string][]; body: unknown };

/** A stand-in for the web view's fetch: records the request and answers with `status`/`body`. */
function answer(status: number, body: string, headers: Record<string, string> = {}) {
  const seen: Seen[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    seen.push({
      url,
      method: init.method ?? 'GET',
      headers: [...new Headers(init.headers).entries()],
      body: init.body,
    });
    return new Response(status === 204 ? null : body, { status, headers });
  });
  return seen;
}

afterEach(() => vi.unstubAllGlobals());

describe('service addresses', () => {
  test.each([
    [
      'http://127.0.0.1:8787',
      'http://127.0.0.1:8787/api/v1',
      'http://127.0.0.1:8787/api/auth',
      'http://127.0.0.1:8787',
    ],
    [
      'https://svc.example/',
      'https://svc.example/api/v1',
      'https://svc.example/api/auth',
      'https://svc.example',
    ],
    [
      'https://svc.example/api/v1x',
      'https://svc.example/api/v1x/api/v1',
      'https://svc.example/api/v1x/api/auth',
      'https://svc.example/api/v1x',
    ],
  ])('%s', (origin, apiBase, authBase, webBase) => {
    expect(serviceAddresses(origin)).toEqual({ apiBase, authBase, webBase });
  });

  test("the build's origin gives the bases the client uses", () => {
    expect(services.authBase).toBe(services.apiBase.replace(/\/api\/v1$/, '/api/auth'));
    expect(services.apiBase).toBe(`${services.webBase}/api/v1`);
  });
});

describe('authRequest failures', () => {
  test.each([
    [400, '{"message":"Invalid email or password","error":{"message":"inner"}}', 'Invalid email or password'],
    [401, '{"error":{"message":"Session expired"},"code":"X"}', 'Session expired'],
    [409, '{"error":"User already exists"}', 'User already exists'],
    [422, '{"message":"","error":{"message":"Code is wrong"}}', 'Code is wrong'],
    [500, '{"detail":"nothing we read"}', 'Request failed (500)'],
    [500, '{"error":{"code":7}}', 'Request failed (500)'],
    [503, 'null', 'Request failed (503)'],
    [502, '[1,2]', 'Request failed (502)'],
    [502, '<html>Bad Gateway</html>', 'Request failed (502): <html>Bad Gateway</html>'],
    [500, 'Internal error\nline two', 'Request failed (500): Internal error\nline two'],
    [500, '', 'Request failed (500)'],
  ])('%i %s -> %s', async (status, body, message) => {
    answer(status, body);
    await expect(authRequest('/sign-in/email', { method: 'POST', body: '{}' })).rejects.toThrow(message);
    expect(failureMessage(status, body)).toBe(message);
  });
});

describe('authRequest requests', () => {
  test('URL, method, body and header order; extra headers override, the token comes last', async () => {
    const seen = answer(200, '{"ok":true}', { 'set-auth-token': 'tok-1' });
    const r = await authRequest('/sign-up/email', {
      method: 'POST',
      body: '{"email":"a@b.c"}',
      token: 'guest-9',
      headers: { 'content-type': 'text/plain', 'X-Extra': '1', Authorization: 'Basic nope' },
    });
    expect(seen[0].url).toBe(`${services.authBase}/sign-up/email`);
    expect(seen[0].method).toBe('POST');
    expect(seen[0].body).toBe('{"email":"a@b.c"}');
    expect(Object.fromEntries(seen[0].headers)).toEqual({
      'content-type': 'text/plain',
      'x-extra': '1',
      authorization: 'Bearer guest-9',
    });
    expect(r.data).toEqual({ ok: true });
    expect(r.headers.get('set-auth-token')).toBe('tok-1');
  });

  test('no token means no authorisation header; JSON content type by default', async () => {
    const seen = answer(200, '{}');
    await authRequest('/forget-password/email-otp', { method: 'POST', body: '{}' });
    expect(Object.fromEntries(seen[0].headers)).toEqual({ 'content-type': 'application/json' });
  });

  test.each([
    [200, ''],
    [204, ''],
  ])('an empty %i body gives no data', async (status, body) => {
    answer(status, body);
    const r = await authRequest('/email-otp/verify-email', { method: 'POST', body: '{}' });
    expect(r.data).toBeUndefined();
  });
});

describe('signInAnonymously', () => {
  test('returns the issued token and posts an empty object', async () => {
    const seen = answer(200, '{"user":{}}', { 'set-auth-token': 'anon-token' });
    await expect(signInAnonymously()).resolves.toBe('anon-token');
    expect(seen[0]).toMatchObject({
      url: `${services.authBase}/sign-in/anonymous`,
      method: 'POST',
      body: '{}',
    });
  });

  test('fails when the service issues no token', async () => {
    answer(200, '{}');
    await expect(signInAnonymously()).rejects.toThrow('No auth token received for anonymous sign-in');
  });
});
