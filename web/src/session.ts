// The session with the service as single operations: a token is always made live in the back end,
// kept in the keychain and remembered here together, and forgotten the same way. The token is never
// written to local storage or any other plain file.
import { errorText, type Backend } from './backend';

/** Where the page keeps its preferences (local storage in the page). */
export type KeyValueStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
export type Logger = Pick<Console, 'info' | 'warn' | 'error'>;

/** An old page kept its token here; it is still read once as a fallback, and removed. */
const LEGACY_TOKEN_KEY = 'velmora:auth_token';

export type SessionDeps = {
  backend: Pick<
    Backend,
    'getStoredToken' | 'storeToken' | 'deleteStoredToken' | 'setAuthToken' | 'setApiUrl'
  >;
  storage: KeyValueStore;
  log: Logger;
  /** The API base handed to the back end at sign-in. */
  apiBase: string;
};

export function createSession({ backend, storage, log, apiBase }: SessionDeps) {
  let current: string | null = null;

  const keep = async (token: string) => {
    current = token;
    try {
      await backend.storeToken(token);
    } catch (e) {
      log.error('[auth] Keychain storage failed:', errorText(e));
    }
  };

  return {
    /** The current session token (the sign-up screen sends a guest's along). */
    token: (): string | null => current,

    /** The token kept from an earlier run: the keychain's, else the legacy local one; null if none. */
    async stored(): Promise<string | null> {
      let token: string | null = null;
      try {
        const value = await backend.getStoredToken();
        token = typeof value === 'string' && value !== '' ? value : null;
      } catch (e) {
        log.error('[auth] Keychain retrieval failed:', errorText(e));
      }
      return token ?? (storage.getItem(LEGACY_TOKEN_KEY) || null);
    },

    /** A stored token becomes the live one. */
    async resume(token: string): Promise<void> {
      current = token;
      await backend.setAuthToken(token);
    },

    /** A new token (guest sign-in): live in the back end and kept. */
    async adopt(token: string): Promise<void> {
      await backend.setAuthToken(token);
      await keep(token);
    },

    /** A finished sign-in: the service address, then the token live and kept. */
    async signIn(token: string): Promise<void> {
      await backend.setApiUrl(apiBase);
      await backend.setAuthToken(token);
      await keep(token);
    },

    /** The stored session was refused: drop it everywhere. */
    async discardStored(): Promise<void> {
      await backend.deleteStoredToken().catch(() => undefined);
      storage.removeItem(LEGACY_TOKEN_KEY);
      current = null;
    },

    /** Sign-out, first half: the back end holds no token and the keychain none either. */
    async end(): Promise<void> {
      await backend
        .setAuthToken(null)
        .catch((e) => log.error('[auth] Failed to clear the session:', errorText(e)));
      await backend.deleteStoredToken().catch(() => undefined);
    },

    /** Sign-out, second half: nothing of the session stays in the page. */
    forget(): void {
      storage.removeItem(LEGACY_TOKEN_KEY);
      current = null;
    },
  };
}

export type Session = ReturnType<typeof createSession>;
