// The application controller: which screen the main window shows, the session, the hotkey and the
// preferences. Framework-free; everything it touches comes in through `ControllerDeps`. This file
// only puts the parts together: the state (store.ts), one dictation (dictation.ts), the hotkey
// (hotkey.ts), the screen that follows a sign-in (routing.ts), the session (sessions.ts), the
// preference changes (settings.ts) and what the screens reach through it (services.ts).
import { errorText, type Backend, type Unlisten } from '../backend';
import { createSession, type KeyValueStore, type Logger } from '../session';
import { createDictation } from './dictation';
import { createHotkey } from './hotkey';
import { createKept } from './kept';
import { KEYS, readPreferences } from './prefs';
import { createRouting } from './routing';
import { createServices, type AccountClient, type PageServices } from './services';
import { createSessions } from './sessions';
import { createSettings } from './settings';
import { createStore } from './store';
import { createTimers, type Clock } from './timers';
import type { Controller } from './types';

export type { AccountClient, PageServices };

export type ControllerDeps = {
  backend: Backend;
  account: AccountClient;
  storage: KeyValueStore;
  clock: Clock;
  random: () => number;
  page: PageServices;
  log?: Logger;
};

export function createController(deps: ControllerDeps): Controller {
  const { backend, account, storage, page } = deps;
  const log = deps.log ?? console;
  const timers = createTimers(deps.clock);
  const session = createSession({ backend, storage, log, apiBase: page.apiBase });
  const store = createStore(storage, timers);

  let started = false;
  let disposed = false;
  let listeners: Unlisten[] = [];

  const kept = createKept({ backend, store, log, enhancementLevel: () => store.prefs().enhancementLevel });
  const dictation = createDictation({
    backend,
    storage,
    timers,
    random: deps.random,
    log,
    prefs: store.prefs,
    setStatus: store.setStatus,
    clearStatusAfter: store.clearStatusAfter,
    // The user did not ask to leave: they come back as a guest with their hotkey, never to the
    // introduction, even when they have not changed a preference yet.
    signOut: () => sessions.signOut({ expired: true }),
    kept,
    setStatusNote: store.setStatusNote,
  });
  const hotkey = createHotkey({
    backend,
    timers,
    log,
    dictation,
    setStatus: store.setStatus,
    clearStatusAfter: store.clearStatusAfter,
    disposed: () => disposed,
    setShortcutLost: (shortcutLost) => store.update({ shortcutLost }),
  });
  const routing = createRouting({ backend, store, hotkey });
  const sessions = createSessions({
    backend,
    account,
    session,
    storage,
    log,
    store,
    routing,
    hotkey,
    dictation,
  });
  const settings = createSettings({
    backend,
    account,
    log,
    store,
    routing,
    hotkey,
    applyTheme: page.applyTheme,
    applyContrast: page.applyContrast,
    tokenForService: sessions.tokenForService,
  });
  const services = createServices({ backend, account, session, page, log });

  return {
    state: store.state,
    subscribe: store.subscribe,
    system: services.system,
    account: services.account,
    sessionToken: () => session.token(),

    async start() {
      if (started) return;
      started = true;
      store.update({ prefs: readPreferences(storage) });
      page.applyTheme(store.prefs().appTheme);
      page.applyContrast(store.prefs().highContrast);
      void backend.setIndicatorTheme(store.prefs().indicatorTheme).catch(() => undefined);
      void backend.setEnhancementLevel(store.prefs().enhancementLevel).catch(() => undefined);
      const listening = Promise.all([
        backend.onSttDone((text) => dictation.onSttDone(text)),
        backend.onTranscribeDone((result) => void dictation.onDone(result)),
        backend.onTranscribeError((text) => dictation.onError(text)),
        backend.onTypeFailed((text) => dictation.onTypeFailed(text)),
        backend.onTrayRetry(() => kept.retryLast()),
        backend.onFocusMoved(() => dictation.onFocusMoved()),
        backend.onShortcutMode((payload) => hotkey.onShortcutMode(payload)),
        backend.onOpenUrl((url) => {
          if (typeof url !== 'string') return;
          backend.openUrl(url).catch((e) => log.error('Failed to open URL:', errorText(e)));
        }),
      ]).then(
        (removers) => {
          if (disposed) removers.forEach((r) => r());
          else listeners = removers;
        },
        (e) => log.error('Failed to listen for transcription events:', errorText(e)),
      );
      void settings.syncAutostart();
      // Recordings left by an earlier run (closed or killed while their words were on their way).
      void kept.refresh();
      await Promise.all([listening, sessions.restore()]);
    },

    dispose() {
      disposed = true;
      sessions.dispose();
      for (const remove of listeners.splice(0)) remove();
      hotkey.dropFnListeners();
      dictation.dispose();
      timers.clearAll();
      store.dispose();
    },

    completeSignIn: sessions.completeSignIn,
    createAccount() {
      store.update({ loginMode: 'signup' });
      routing.show('login');
    },
    haveAccount() {
      store.update({ loginMode: 'login' });
      routing.show('login');
    },
    continueAsGuest: sessions.continueAsGuest,

    async permissionGranted() {
      storage.setItem(KEYS.permissionOk, 'true');
      await routing.toDashboardOrFnSetup();
    },
    fnAutoConfigure: hotkey.fnAutoConfigure,
    fnSetupCompleted: () => routing.toDashboard(store.prefs().shortcut),
    fnSetupSkipped: settings.fnSetupSkipped,

    requestSignUp() {
      store.update({ loginMode: 'signup' });
      routing.show('login');
    },
    // Leaving on purpose takes the kept recordings along; an expired session keeps them for the next.
    async signOut() {
      await sessions.signOut();
      await kept.discardAll();
    },
    retryKept: kept.retry,
    discardKept: kept.discard,
    dismissStatus: () => store.setStatus(null),
    dismissShortcutNotice() {
      storage.setItem(KEYS.shortcutNoticeDismissed, 'true');
      store.update({ shortcutNoticeDismissed: true });
    },

    changeShortcut: settings.changeShortcut,
    setInsertMethod: settings.setInsertMethod,
    setAppTheme: settings.setAppTheme,
    setHighContrast: settings.setHighContrast,
    setKeepRecordings: settings.setKeepRecordings,
    setIndicatorTheme: settings.setIndicatorTheme,
    setAutostart: settings.setAutostart,
    setEnhancementLevel: settings.setEnhancementLevel,
    setWritingStyle: settings.setWritingStyle,
    setPreferredLanguage: settings.setPreferredLanguage,
    loadServerPreferences: sessions.loadServerPreferences,
  };
}
