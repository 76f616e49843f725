// The account API: one request helper and the account endpoints.
import { services } from './config';

export type AuthRequestOptions = {
  method?: string;
  /** JSON text. */
  body?: string;
  /** Sent as "Authorization: Bearer <token>" when given. */
  token?: string | null;
  headers?: Record<string, string>;
};

export type AuthResponse<T = unknown> = { data: T | undefined; headers: Headers };

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** The message of a failed response: the service's own words when its body has them. */
export function failureMessage(status: number, body: string): string {
  if (body.trim() === '') return `Request failed (${status})`;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return `Request failed (${status}): ${body}`;
  }
  const o = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  const error = o.error;
  const inner =
    error !== null && typeof error === 'object' ? (error as Record<string, unknown>).message : undefined;
  return text(o.message) ?? text(inner) ?? text(error) ?? `Request failed (${status})`;
}

/** One request to the account API; fails with an Error whose message is fit for the error line. */
export async function authRequest<T = unknown>(
  path: string,
  options: AuthRequestOptions = {},
  base: string = services.authBase,
): Promise<AuthResponse<T>> {
  const headers = new Headers();
  headers.set('Content-Type', 'application/json');
  for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
  if (options.token) headers.set('Authorization', `Bearer ${options.token}`);
  const response = await fetch(base + path, { method: options.method ?? 'GET', headers, body: options.body });
  const body = await response.text();
  if (!response.ok) throw new Error(failureMessage(response.status, body));
  return { data: body === '' ? undefined : (JSON.parse(body) as T), headers: response.headers };
}

const post = (path: string, fields: Record<string, unknown>, token?: string | null) =>
  authRequest(path, { method: 'POST', body: JSON.stringify(fields), token });

/** The session token a response carries, if any. */
export const tokenOf = (r: AuthResponse) => r.headers.get('set-auth-token') || undefined;

export async function signInAnonymously(): Promise<string> {
  const token = tokenOf(await post('/sign-in/anonymous', {}));
  if (!token) throw new Error('No auth token received for anonymous sign-in');
  return token;
}

export const signInEmail = (email: string, password: string) => post('/sign-in/email', { email, password });

export const signUpEmail = (email: string, password: string, name: string, token?: string | null) =>
  post('/sign-up/email', { email, password, name }, token);

export const verifyEmail = (email: string, otp: string) => post('/email-otp/verify-email', { email, otp });

export const requestPasswordReset = (email: string) => post('/forget-password/email-otp', { email });

export const resetPassword = (email: string, otp: string, password: string) =>
  post('/email-otp/reset-password', { email, otp, password });
