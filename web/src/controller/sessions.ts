// The user's session as the controller runs it: the restore at start-up, the guest sign-in, a
// finished sign-in and the sign-out, which starts a new restore.
import { errorText, type Backend } from '../backend';
import type { KeyValueStore, Logger, Session } from '../session';
import type { DictationFlow } from './dictation';
import type { Hotkey } from './hotkey';
import { WRITING_STYLES, looksFreshlyInstalled } from './prefs';
import type { Routing } from './routing';
import type { AccountClient } from './services';
import type { Store } from './store';
import type { WritingStyle } from './types';

type GuestStatus = 'guest' | 'member' | 'rejected';

export type SessionsDeps = {
  backend: Backend;
  account: AccountClient;
  session: Session;
  storage: KeyValueStore;
  log: Logger;
  store: Pick<Store, 'prefs' | 'update' | 'setPref'>;
  routing: Pick<Routing, 'show' | 'route'>;
  hotkey: Pick<Hotkey, 'unregisterAll'>;
  dictation: Pick<DictationFlow, 'endSession'>;
};

export function createSessions(d: SessionsDeps) {
  const { backend, account, session, storage, log, store, routing } = d;
  // A sign-out starts a new restore; answers that belong to an earlier one are dropped.
  let epoch = 0;

  const guestStatus = async (token: string): Promise<GuestStatus> => {
    try {
      return (await account.getUser(token)).isAnonymous ? 'guest' : 'member';
    } catch (e) {
      const status = (e as { status?: unknown })?.status;
      if (status === 401) return 'rejected';
      if (typeof status !== 'number' || status === 0)
        log.warn('[auth] Failed to fetch user for guest status:', errorText(e));
      return 'member';
    }
  };

  const guestSignIn = async (): Promise<boolean> => {
    try {
      const token = await account.signInAnonymously();
      await session.adopt(token);
      store.update({ guest: true });
      return true;
    } catch (e) {
      log.error('[auth] Anonymous sign-in failed:', errorText(e));
      return false;
    }
  };

  const guestOrLogin = async (mine: number) => {
    const ok = await guestSignIn();
    if (mine !== epoch) return;
    if (ok) await routing.route();
    else routing.show('login');
  };

  /** No stored session: the introduction on a fresh install, else a guest session. */
  const withoutToken = async (mine: number, expired: boolean) => {
    if (!expired && looksFreshlyInstalled(storage)) {
      log.info('[auth] Fresh install, showing onboarding');
      routing.show('onboarding');
      return;
    }
    log.info('[auth] No stored auth, falling back to anonymous sign-in');
    await guestOrLogin(mine);
  };

  const restore = async ({ expired = false } = {}) => {
    const mine = epoch;
    const token = await session.stored();
    if (mine !== epoch) return;
    if (!token) {
      await withoutToken(mine, expired);
      return;
    }
    try {
      await session.resume(token);
    } catch (e) {
      // A token the back end will not take (one an older version kept with control characters)
      // would refuse every start the same way: it goes, and the start goes on without it.
      log.warn('[auth] Stored session refused by the back end, discarding it:', errorText(e));
      await session.discardStored();
      if (mine !== epoch) return;
      await withoutToken(mine, expired);
      return;
    }
    const status = await guestStatus(token);
    if (mine !== epoch) return;
    if (status === 'rejected') {
      log.warn('[auth] Stored session invalid (401), falling back to guest');
      await session.discardStored();
      await guestOrLogin(mine);
      return;
    }
    store.update({ guest: status === 'guest' });
    log.info('[auth] Token restored');
    await routing.route();
  };

  const signOut = async ({ expired = false } = {}) => {
    epoch++;
    await d.dictation.endSession();
    await session.end();
    await d.hotkey.unregisterAll();
    session.forget();
    store.update({ guest: false, screen: 'loading' });
    await restore({ expired });
  };

  /** The live token for a request to the service; null without a session. */
  const tokenForService = () => backend.getAuthToken().catch(() => null);

  const loadServerPreferences = async () => {
    const token = await tokenForService();
    if (!token) return;
    const [style, user] = await Promise.allSettled([account.getWritingStyle(token), account.getUser(token)]);
    if (style.status === 'fulfilled') {
      const value = style.value;
      if (typeof value === 'string' && (WRITING_STYLES as readonly string[]).includes(value))
        store.setPref('writingStyle', value as WritingStyle, value);
    }
    if (user.status === 'fulfilled') {
      const language = user.value.preferredLanguage;
      if (typeof language === 'string' && language !== '')
        store.setPref('preferredLanguage', language, language);
    }
    const failure = [style, user].find((r) => r.status === 'rejected') as PromiseRejectedResult | undefined;
    if (failure) log.error('[prefs] Failed to fetch user preferences:', errorText(failure.reason));
  };

  return {
    restore,
    signOut,
    tokenForService,
    loadServerPreferences,

    /** The sign-in flow finished with `token`. */
    async completeSignIn(token: string) {
      epoch++;
      await session.signIn(token);
      store.update({ guest: (await guestStatus(token)) === 'guest' });
      await routing.route();
      await loadServerPreferences();
    },

    async continueAsGuest() {
      epoch++;
      if (await guestSignIn()) await routing.route();
      else {
        store.update({ loginMode: 'login' });
        routing.show('login');
      }
    },

    /** Answers still on their way are dropped (the page is going away). */
    dispose() {
      epoch++;
    },
  };
}

export type Sessions = ReturnType<typeof createSessions>;
