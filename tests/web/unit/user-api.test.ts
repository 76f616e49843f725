import { afterEach, describe, expect, test, vi } from 'vitest';
import { services } from '../../../web/src/api/config';
import { ServiceError, toTranscription, userApi } from '../../../web/src/api/user';

type Seen = { url: string; method: string; headers: Record<string, string>; body: unknown };

function answer(status: number, body: string) {
  const seen: Seen[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    seen.push({
      url,
      method: init.method ?? 'GET',
      headers: Object.fromEntries(new Headers(init.headers)),
      body: init.body,
    });
    return new Response(status === 204 ? null : body, { status });
  });
  return seen;
}

afterEach(() => vi.unstubAllGlobals());

describe('transcription records', () => {
  test('camel case is tried first, snake case second; no status means completed', () => {
    expect(
      toTranscription({
        id: '1',
        polished_text: 'snake',
        polishedText: 'camel',
        raw_transcript: 'raw',
        created_at: '2026-12-15T10:00:00Z',
        processing_ms: 840,
      }),
    ).toEqual({
      id: '1',
      polishedText: 'camel',
      rawTranscript: 'raw',
      createdAt: '2026-12-15T10:00:00Z',
      processingMs: 840,
      status: 'COMPLETED',
    });
    expect(toTranscription({ id: '2', status: 'TIMEOUT' })).toMatchObject({
      polishedText: '',
      processingMs: undefined,
      status: 'TIMEOUT',
    });
  });

  test("the list keeps the service's order", async () => {
    answer(200, JSON.stringify({ data: [{ id: 'b' }, { id: 'a' }, { id: 'c' }] }));
    expect((await userApi.recentTranscriptions('tok'))?.map((t) => t.id)).toEqual(['b', 'a', 'c']);
  });

  // The caller keeps the rows it shows unless the answer really holds a list.
  test.each([
    ['no data', '{}', undefined],
    ['empty body', '', undefined],
    ['data that is no list', '{"data":{"id":"x"}}', undefined],
    ['an empty list', '{"data":[]}', []],
  ])('%s', async (_name, body, expected) => {
    answer(200, body);
    expect(await userApi.recentTranscriptions('tok')).toEqual(expected);
  });
});

describe('profile', () => {
  test.each([
    [
      '{"data":{"isAnonymous":true,"preferredLanguage":"nl"}}',
      { isAnonymous: true, preferredLanguage: 'nl' },
    ],
    ['{"data":{"isAnonymous":false}}', { isAnonymous: false, preferredLanguage: undefined }],
    ['{"data":{"preferredLanguage":null}}', { isAnonymous: false, preferredLanguage: undefined }],
    ['{}', { isAnonymous: false, preferredLanguage: undefined }],
  ])('%s', async (body, expected) => {
    answer(200, body);
    expect(await userApi.getUser('tok')).toEqual(expected);
  });
});

describe('requests', () => {
  test.each([
    ['getUser', () => userApi.getUser('tok'), 'GET', '/user', undefined],
    [
      'setPreferredLanguage',
      () => userApi.setPreferredLanguage('tok', 'nl'),
      'PUT',
      '/user',
      { preferredLanguage: 'nl' },
    ],
    [
      'setWritingStyle',
      () => userApi.setWritingStyle('tok', 'FORMAL'),
      'PUT',
      '/user/preferences',
      { writingStyle: 'FORMAL' },
    ],
    [
      'recentTranscriptions',
      () => userApi.recentTranscriptions('tok'),
      'GET',
      '/transcriptions?limit=5',
      undefined,
    ],
    [
      'sendFeedback',
      () => userApi.sendFeedback('tok', 'bug', 'hi', true),
      'POST',
      '/feedback',
      { category: 'bug', message: 'hi', source: 'desktop', contactable: true },
    ],
  ] as const)('%s', async (_name, call, method, path, body) => {
    const seen = answer(200, '{"data":{}}');
    await call();
    expect(seen[0].url).toBe(services.apiBase + path);
    expect(seen[0].method).toBe(method);
    expect(seen[0].headers.authorization).toBe('Bearer tok');
    expect(seen[0].headers['content-type']).toBe(body ? 'application/json' : undefined);
    expect(seen[0].body ? JSON.parse(String(seen[0].body)) : undefined).toEqual(body);
  });

  test('the latest version is asked without authorisation', async () => {
    const seen = answer(200, '{"version":"0.2.0"}');
    await expect(userApi.latestVersion()).resolves.toBe('0.2.0');
    expect(seen[0].url).toBe(`${services.apiBase}/desktop/latest`);
    expect(seen[0].headers.authorization).toBeUndefined();
  });

  test('no response at all is status 0, apart from an error status', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    const offline = await userApi.sendFeedback('tok', 'bug', 'hi', true).catch((e: unknown) => e);
    expect(offline).toBeInstanceOf(ServiceError);
    expect(offline).toMatchObject({ status: 0, message: 'Failed to fetch' });
    answer(500, '');
    const refused = await userApi.sendFeedback('tok', 'bug', 'hi', true).catch((e: unknown) => e);
    expect(refused).toMatchObject({ status: 500, message: 'Request failed (500)' });
  });

  test('a rejected token is told apart by its status', async () => {
    answer(401, '{"message":"Not authenticated"}');
    const error = await userApi.getUser('old').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ServiceError);
    expect(error).toMatchObject({ status: 401, message: 'Not authenticated' });
  });
});

describe('account deletion', () => {
  test.each([
    [204, '', null],
    [200, '{}', 'Failed (200)'],
    [403, '{"error":{"message":"Confirmation required"}}', 'Confirmation required'],
    [400, '{"message":"top level only"}', 'Failed (400)'],
    [500, 'oops', 'Failed (500)'],
  ])('status %i', async (status, body, message) => {
    const seen = answer(status, body);
    const outcome = await userApi.deleteUser('tok').then(
      () => null,
      (e: Error) => e.message,
    );
    expect(outcome).toBe(message);
    expect(JSON.parse(String(seen[0].body))).toEqual({ confirm: 'DELETE' });
  });
});
