// The user-data API (plain requests with the session token as bearer).
import { services } from './config';
import { failureMessage } from './auth';

export type TranscriptionStatus = 'COMPLETED' | 'TIMEOUT' | string;

export type Transcription = {
  id: string;
  polishedText: string;
  rawTranscript: string;
  createdAt: string;
  processingMs?: number;
  status: TranscriptionStatus;
};

/** `preferredLanguage` is absent when the service keeps none (the local choice then stands). */
export type UserProfile = { isAnonymous: boolean; preferredLanguage?: string };

/** A failed user-data request; `status` 0 means no response at all (network down, refused). */
export class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

async function request(
  method: string,
  path: string,
  token: string | null | undefined,
  body?: unknown,
  base = services.apiBase,
): Promise<Response> {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  try {
    return await fetch(base + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (e) {
    // fetch rejects only when no response came at all; keep the web view's own words.
    throw new ServiceError(e instanceof Error ? e.message : String(e), 0);
  }
}

async function json<T>(response: Response): Promise<T> {
  const body = await response.text();
  if (!response.ok) throw new ServiceError(failureMessage(response.status, body), response.status);
  return (body === '' ? undefined : JSON.parse(body)) as T;
}

function pick<T>(record: Record<string, unknown>, camel: string, snake: string): T | undefined {
  return (record[camel] ?? record[snake]) as T | undefined;
}

/** One transcription record, whichever key style the service used. */
export function toTranscription(raw: Record<string, unknown>): Transcription {
  const processing = pick<number>(raw, 'processingMs', 'processing_ms');
  return {
    id: String(raw.id ?? ''),
    polishedText: pick<string>(raw, 'polishedText', 'polished_text') ?? '',
    rawTranscript: pick<string>(raw, 'rawTranscript', 'raw_transcript') ?? '',
    createdAt: pick<string>(raw, 'createdAt', 'created_at') ?? '',
    processingMs: typeof processing === 'number' ? processing : undefined,
    status: (raw.status as string | undefined) ?? 'COMPLETED',
  };
}

export const userApi = {
  /** 401 rejects with a ServiceError of status 401: the token is no longer valid. */
  async getUser(token: string): Promise<UserProfile> {
    const r = await json<{ data?: Record<string, unknown> }>(await request('GET', '/user', token));
    const language = r?.data?.preferredLanguage;
    return {
      isAnonymous: r?.data?.isAnonymous === true,
      preferredLanguage: typeof language === 'string' && language !== '' ? language : undefined,
    };
  },
  async setPreferredLanguage(token: string, preferredLanguage: string): Promise<void> {
    await json(await request('PUT', '/user', token, { preferredLanguage }));
  },
  /** Only 204 counts as deleted; otherwise the body's error.message, else "Failed (status)". */
  async deleteUser(token: string): Promise<void> {
    const r = await request('DELETE', '/user', token, { confirm: 'DELETE' });
    if (r.status === 204) return;
    const body = await r.text().catch(() => '');
    let message: string | undefined;
    try {
      const m = (JSON.parse(body) as { error?: { message?: unknown } })?.error?.message;
      if (typeof m === 'string' && m) message = m;
    } catch {
      // not JSON: no message of the service's own
    }
    throw new ServiceError(message ?? `Failed (${r.status})`, r.status);
  },
  async getWritingStyle(token: string): Promise<string | undefined> {
    const r = await json<{ data?: { writingStyle?: string } }>(
      await request('GET', '/user/preferences', token),
    );
    return r?.data?.writingStyle;
  },
  async setWritingStyle(token: string, writingStyle: string): Promise<void> {
    await json(await request('PUT', '/user/preferences', token, { writingStyle }));
  },
  /** The newest transcriptions in the service's order; undefined when the answer holds no list. */
  async recentTranscriptions(token: string, limit = 5): Promise<Transcription[] | undefined> {
    const r = await json<{ data?: unknown }>(await request('GET', `/transcriptions?limit=${limit}`, token));
    if (!Array.isArray(r?.data)) return undefined;
    return (r.data as unknown[])
      .filter((x): x is Record<string, unknown> => x !== null && typeof x === 'object')
      .map(toTranscription);
  },
  async sendFeedback(token: string, category: string, message: string, contactable: boolean): Promise<void> {
    await json(
      await request('POST', '/feedback', token, { category, message, source: 'desktop', contactable }),
    );
  },
  /** The latest desktop version; asked without authorisation. */
  async latestVersion(): Promise<string | undefined> {
    const r = await json<{ version?: unknown }>(await request('GET', '/desktop/latest', undefined));
    return typeof r?.version === 'string' ? r.version : undefined;
  },
};
