// A controller wired to fakes: the recording fake bridge, an in-memory local storage, a scripted
// account service, Vitest's fake clock and a fixed random draw. Call `vi.useFakeTimers()` first.
import { vi } from 'vitest';
import { createBackend } from '../../../web/src/backend';
import { createController, type AccountClient } from '../../../web/src/controller/controller';
import type { Transcription } from '../../../web/src/controller/types';
import { fakeBridge, type Handlers } from './fake-bridge';

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, String(v)),
    removeItem: (k: string) => void data.delete(k),
  };
}

/** A failure like the account client's: an HTTP status, 0 when no answer came. */
export const httpError = (status: number, message = `Request failed (${status})`) =>
  Object.assign(new Error(message), { status });

export type FixtureOptions = {
  handlers?: Handlers;
  stored?: Record<string, string>;
  account?: Partial<AccountClient>;
  /** The random draw (default: always the first entry). */
  random?: () => number;
};

export function controllerFixture(options: FixtureOptions = {}) {
  const bridge = fakeBridge({
    get_platform: 'linux',
    get_fn_usage_type: 0,
    check_accessibility_permission: true,
    'plugin:autostart|is_enabled': true,
    stop_recording: () => [102, 76, 97, 67],
    ...options.handlers,
  });
  const storage = memoryStorage(options.stored);
  const account = {
    signInAnonymously: vi.fn(async () => 'guest-token'),
    getUser: vi.fn(async () => ({ isAnonymous: false, preferredLanguage: 'auto' })),
    getWritingStyle: vi.fn(async () => undefined as string | undefined),
    setWritingStyle: vi.fn(async () => undefined),
    setPreferredLanguage: vi.fn(async () => undefined),
    signInEmail: vi.fn(async () => 'member-token' as string | undefined),
    signUpEmail: vi.fn(async () => undefined),
    verifyEmail: vi.fn(async () => undefined),
    requestPasswordReset: vi.fn(async () => undefined),
    resetPassword: vi.fn(async () => undefined),
    recentTranscriptions: vi.fn(async () => [] as Transcription[] | undefined),
    sendFeedback: vi.fn(async () => undefined),
    deleteUser: vi.fn(async () => undefined),
    latestVersion: vi.fn(async () => undefined as string | undefined),
    ...options.account,
  };
  const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const themes: string[] = [];
  const contrasts: (boolean | null)[] = [];
  const controller = createController({
    backend: createBackend(bridge),
    account,
    storage,
    clock: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) },
    random: options.random ?? (() => 0),
    page: {
      applyTheme: (t) => void themes.push(t),
      applyContrast: (c) => void contrasts.push(c),
      isMac: () => false,
      copyText: async () => undefined,
      webBase: 'http://service.test',
      apiBase: 'http://service.test/api/v1',
    },
    log,
  });
  /** Every log line as "tag text" strings, for matching. */
  const logged = () =>
    [...log.info.mock.calls, ...log.warn.mock.calls, ...log.error.mock.calls].map((args) =>
      args.map(String).join(' '),
    );
  return { controller, bridge, storage, account, log, logged, themes, contrasts };
}

/** Lets pending promise chains run (no time passes). */
export const settle = () => vi.advanceTimersByTimeAsync(0);

export type Fixture = ReturnType<typeof controllerFixture>;
