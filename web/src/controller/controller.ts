// The application controller: which screen the main window shows, the session, the hotkey and the
// preferences. Framework-free; everything it touches comes in through `ControllerDeps`.
import { errorText, type Backend, type Unlisten } from '../backend';
import { createSession, type KeyValueStore, type Logger } from '../session';
import { createDictation } from './dictation';
import { KEYS, WRITING_STYLES, looksFreshlyInstalled, readPreferences } from './prefs';
import { STATUS } from './texts';
import { createTimers, type Clock } from './timers';
import {
  DEFAULT_SHORTCUT,
  type Controller,
  type ControllerState,
  type EnhancementLevel,
  type InsertMethod,
  type Preferences,
  type Screen,
  type SystemServices,
  type Theme,
  type WritingStyle,
} from './types';

const FN_CAPTURE_WAIT_MS = 3_000;
const SHORTCUT_FAILURE_CLEAR_MS = 5_000;

/** The service's account and user-data calls the controller makes. */
export type AccountClient = {
  signInAnonymously(): Promise<string>;
  /** Rejects with an error whose `status` is the HTTP status (401: token refused; 0 or none: no answer). */
  getUser(token: string): Promise<{ isAnonymous: boolean; preferredLanguage?: string }>;
  getWritingStyle(token: string): Promise<string | undefined>;
  setWritingStyle(token: string, style: string): Promise<void>;
  setPreferredLanguage(token: string, language: string): Promise<void>;
};

/** What the controller needs of the page it runs in. */
export type PageServices = {
  applyTheme(theme: Theme): void;
  isMac(): boolean;
  copyText(text: string): Promise<void>;
  webBase: string;
  apiBase: string;
};

export type ControllerDeps = {
  backend: Backend;
  account: AccountClient;
  storage: KeyValueStore;
  clock: Clock;
  random: () => number;
  page: PageServices;
  log?: Logger;
};

type GuestStatus = 'guest' | 'member' | 'rejected';

export function createController(deps: ControllerDeps): Controller {
  const { backend, account, storage, page } = deps;
  const log = deps.log ?? console;
  const timers = createTimers(deps.clock);
  const session = createSession({ backend, storage, log, apiBase: page.apiBase });

  let state: ControllerState = {
    screen: 'loading',
    guest: false,
    status: null,
    loginMode: 'login',
    prefs: readPreferences(storage),
    shortcutNoticeDismissed: storage.getItem(KEYS.shortcutNoticeDismissed) === 'true',
  };
  const subscribers = new Set<(s: ControllerState) => void>();
  const update = (change: Partial<ControllerState>) => {
    state = { ...state, ...change };
    for (const s of Array.from(subscribers)) s(state);
  };
  const setPref = <K extends keyof Preferences>(key: K, value: Preferences[K], stored: string) => {
    storage.setItem(KEYS[key], stored);
    update({ prefs: { ...state.prefs, [key]: value } });
  };
  const setStatus = (status: string | null) => update({ status });
  const clearStatusAfter = (ms: number) => void timers.after(ms, () => setStatus(null));

  let started = false;
  let disposed = false;
  let listeners: Unlisten[] = [];
  let fnListeners: Unlisten[] = [];
  // A sign-out starts a new restore; answers that belong to an earlier one are dropped.
  let epoch = 0;
  let registering: Promise<void> = Promise.resolve();

  const dictation = createDictation({
    backend,
    storage,
    timers,
    random: deps.random,
    log,
    prefs: () => state.prefs,
    setStatus,
    clearStatusAfter,
    // The user did not ask to leave: they come back as a guest with their hotkey, never to the
    // introduction, even when they have not changed a preference yet.
    signOut: () => signOut({ expired: true }),
  });

  const setScreen = (screen: Screen) => {
    update({ screen });
    if (screen === 'onboarding') void backend.showMainWindow().catch(() => undefined);
  };

  // ---- hotkey ----------------------------------------------------------------------------------

  const dropFnListeners = () => {
    for (const remove of fnListeners.splice(0)) remove();
  };

  const unregisterAll = async () => {
    await dictation.abandon();
    await backend.globalShortcut.unregisterAll().catch(() => undefined);
    await backend.stopHotkey().catch(() => undefined);
    dropFnListeners();
  };

  const doRegister = async (shortcut: string) => {
    await unregisterAll();
    if (disposed) return;
    if (shortcut === 'fn') {
      try {
        await backend.startHotkey('fn');
        fnListeners = await Promise.all([
          backend.onHotkeyPressed(() => dictation.press()),
          backend.onHotkeyReleased(() => void dictation.release()),
        ]);
        setStatus(null);
      } catch (e) {
        log.error('Failed to start Fn hotkey:', errorText(e));
        setStatus(STATUS.fnFailed);
      }
      return;
    }
    try {
      await backend.globalShortcut.register(shortcut, (s) =>
        s === 'Pressed' ? dictation.press() : void dictation.release(),
      );
      setStatus(null);
    } catch (e) {
      const text = errorText(e);
      log.error('Failed to register shortcut:', text);
      setStatus(`Failed to register shortcut: ${shortcut} — ${text}`);
      clearStatusAfter(SHORTCUT_FAILURE_CLEAR_MS);
    }
  };

  /** Registrations run one after another, so two quick changes never leave both in force. */
  const register = (shortcut: string): Promise<void> => {
    registering = registering.then(() => doRegister(shortcut));
    return registering;
  };

  // ---- Fn key and routing ----------------------------------------------------------------------

  const fnAutoConfigure = async (): Promise<boolean> => {
    let stopListening: Unlisten | undefined;
    try {
      const usage = await backend.getFnUsageType();
      log.info('[fn] Current AppleFnUsageType:', usage);
      if (usage !== 0) {
        await backend.setFnUsageType(0);
        log.info('[fn] Set AppleFnUsageType to 0 (Do Nothing)');
      }
      let pressed!: () => void;
      const fnPressed = new Promise<boolean>((resolve) => (pressed = () => resolve(true)));
      let listening = true;
      try {
        stopListening = await backend.onShortcutCaptureFn(() => pressed());
      } catch (e) {
        log.error('[fn] Could not listen for the Fn key:', errorText(e));
        listening = false;
      }
      await backend.startShortcutCapture();
      let timer: ReturnType<typeof timers.after> | undefined;
      const result = listening
        ? await Promise.race([
            fnPressed,
            new Promise<boolean>(
              (resolve) => (timer = timers.after(FN_CAPTURE_WAIT_MS, () => resolve(false))),
            ),
          ])
        : false;
      timers.cancel(timer);
      await backend.stopShortcutCapture();
      return result;
    } catch (e) {
      log.error('[fn] Auto-configure failed:', errorText(e));
      return false;
    } finally {
      stopListening?.();
    }
  };

  /** The dashboard (and the hotkey) once the Fn key works, else the Fn setup. */
  const toDashboardOrFnSetup = async () => {
    if (state.prefs.shortcut === 'fn') {
      const usage = await backend.getFnUsageType().catch(() => -1);
      if (usage !== 0 && !(await fnAutoConfigure())) {
        setScreen('fn-setup');
        return;
      }
    }
    setScreen('dashboard');
    await register(state.prefs.shortcut);
  };

  const route = async () => {
    const platform = await backend.getPlatform().catch(() => '');
    const { shortcut, insertMethod } = state.prefs;
    if (platform === 'macos' && (shortcut === 'fn' || insertMethod === 'typing')) {
      const granted = await backend.checkAccessibility().catch(() => false);
      if (!granted) {
        await backend.showMainWindow().catch(() => undefined);
        setScreen('permission-setup');
        return;
      }
    }
    await toDashboardOrFnSetup();
  };

  // ---- session ---------------------------------------------------------------------------------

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
      update({ guest: true });
      return true;
    } catch (e) {
      log.error('[auth] Anonymous sign-in failed:', errorText(e));
      return false;
    }
  };

  const guestOrLogin = async (mine: number) => {
    const ok = await guestSignIn();
    if (mine !== epoch) return;
    if (ok) await route();
    else setScreen('login');
  };

  const restore = async ({ expired = false } = {}) => {
    const mine = epoch;
    const token = await session.stored();
    if (mine !== epoch) return;
    if (!token) {
      if (!expired && looksFreshlyInstalled(storage)) {
        log.info('[auth] Fresh install, showing onboarding');
        setScreen('onboarding');
        return;
      }
      log.info('[auth] No stored auth, falling back to anonymous sign-in');
      await guestOrLogin(mine);
      return;
    }
    await session.resume(token);
    const status = await guestStatus(token);
    if (mine !== epoch) return;
    if (status === 'rejected') {
      log.warn('[auth] Stored session invalid (401), falling back to guest');
      await session.discardStored();
      await guestOrLogin(mine);
      return;
    }
    update({ guest: status === 'guest' });
    log.info('[auth] Token restored');
    await route();
  };

  const signOut = async ({ expired = false } = {}) => {
    epoch++;
    await session.end();
    await unregisterAll();
    session.forget();
    update({ guest: false, screen: 'loading' });
    await restore({ expired });
  };

  const syncAutostart = async () => {
    try {
      const enabled = await backend.autostart.isEnabled();
      if (state.prefs.autostart && !enabled) await backend.autostart.enable();
      else if (!state.prefs.autostart && enabled) await backend.autostart.disable();
    } catch (e) {
      log.error('Failed to init autostart:', errorText(e));
    }
  };

  const tokenForService = () => backend.getAuthToken().catch(() => null);

  const loadServerPreferences = async () => {
    const token = await tokenForService();
    if (!token) return;
    const [style, user] = await Promise.allSettled([account.getWritingStyle(token), account.getUser(token)]);
    if (style.status === 'fulfilled') {
      const value = style.value;
      if (typeof value === 'string' && (WRITING_STYLES as readonly string[]).includes(value))
        setPref('writingStyle', value as WritingStyle, value);
    }
    if (user.status === 'fulfilled') {
      const language = user.value.preferredLanguage;
      if (typeof language === 'string' && language !== '') setPref('preferredLanguage', language, language);
    }
    const failure = [style, user].find((r) => r.status === 'rejected') as PromiseRejectedResult | undefined;
    if (failure) log.error('[prefs] Failed to fetch user preferences:', errorText(failure.reason));
  };

  // ---- what the screens see ----------------------------------------------------------------------

  const system: SystemServices = {
    isMac: () => page.isMac(),
    checkAccessibility: () => backend.checkAccessibility(),
    openAccessibilitySettings: () => backend.openAccessibilitySettings(),
    openKeyboardSettings: () => backend.openKeyboardSettings(),
    restartApp: () => backend.restartApp(),
    startShortcutCapture: () => backend.startShortcutCapture(),
    stopShortcutCapture: () => backend.stopShortcutCapture(),
    onShortcutCaptureFn: (handler) => backend.onShortcutCaptureFn(handler),
    onTranscribeDone: (handler) => backend.onTranscribeDone(() => handler()),
    onTrayFeedback: (handler) => backend.onTrayFeedback(handler),
    authToken: () => backend.getAuthToken(),
    appVersion: () => backend.appVersion(),
    openUrl: (url) => backend.openUrl(url),
    copyText: (text) => page.copyText(text),
    webBase: () => page.webBase,
  };

  return {
    state: () => state,
    subscribe(listener) {
      subscribers.add(listener);
      return () => void subscribers.delete(listener);
    },
    system,
    sessionToken: () => session.token(),

    async start() {
      if (started) return;
      started = true;
      update({ prefs: readPreferences(storage) });
      page.applyTheme(state.prefs.appTheme);
      void backend.setIndicatorTheme(state.prefs.indicatorTheme).catch(() => undefined);
      const listening = Promise.all([
        backend.onSttDone((text) => dictation.onSttDone(text)),
        backend.onTranscribeDone((result) => void dictation.onDone(result)),
        backend.onTranscribeError((text) => dictation.onError(text)),
        backend.onTypeFailed((text) => dictation.onTypeFailed(text)),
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
      void syncAutostart();
      await Promise.all([listening, restore()]);
    },

    dispose() {
      disposed = true;
      epoch++;
      for (const remove of listeners.splice(0)) remove();
      dropFnListeners();
      dictation.dispose();
      timers.clearAll();
      subscribers.clear();
    },

    async completeSignIn(token) {
      epoch++;
      await session.signIn(token);
      update({ guest: (await guestStatus(token)) === 'guest' });
      await route();
      await loadServerPreferences();
    },

    createAccount() {
      update({ loginMode: 'signup' });
      setScreen('login');
    },
    haveAccount() {
      update({ loginMode: 'login' });
      setScreen('login');
    },
    async continueAsGuest() {
      epoch++;
      if (await guestSignIn()) await route();
      else {
        update({ loginMode: 'login' });
        setScreen('login');
      }
    },

    async permissionGranted() {
      storage.setItem(KEYS.permissionOk, 'true');
      await toDashboardOrFnSetup();
    },
    fnAutoConfigure,
    async fnSetupCompleted() {
      setScreen('dashboard');
      await register(state.prefs.shortcut);
    },
    async fnSetupSkipped() {
      setPref('shortcut', DEFAULT_SHORTCUT, DEFAULT_SHORTCUT);
      setScreen('dashboard');
      await register(DEFAULT_SHORTCUT);
    },

    requestSignUp() {
      update({ loginMode: 'signup' });
      setScreen('login');
    },
    signOut: () => signOut(),
    dismissStatus: () => setStatus(null),
    dismissShortcutNotice() {
      storage.setItem(KEYS.shortcutNoticeDismissed, 'true');
      update({ shortcutNoticeDismissed: true });
    },

    async changeShortcut(shortcut) {
      setPref('shortcut', shortcut, shortcut);
      if (shortcut === 'fn' && !(await fnAutoConfigure())) {
        setScreen('fn-setup');
        return;
      }
      await register(shortcut);
    },
    async setInsertMethod(method: InsertMethod) {
      setPref('insertMethod', method, method);
      if (method === 'typing' && !(await backend.checkAccessibility().catch(() => false)))
        setScreen('permission-setup');
    },
    setAppTheme(theme) {
      setPref('appTheme', theme, theme);
      page.applyTheme(theme);
    },
    async setIndicatorTheme(theme) {
      setPref('indicatorTheme', theme, theme);
      await backend.setIndicatorTheme(theme).catch(() => undefined);
    },
    async setAutostart(enabled) {
      setPref('autostart', enabled, enabled ? 'true' : 'false');
      try {
        await (enabled ? backend.autostart.enable() : backend.autostart.disable());
      } catch (e) {
        log.error('Failed to toggle autostart:', errorText(e));
      }
      await syncAutostart();
    },
    setEnhancementLevel(level: EnhancementLevel) {
      setPref('enhancementLevel', level, level);
    },
    async setWritingStyle(style: WritingStyle) {
      setPref('writingStyle', style, style);
      const token = await tokenForService();
      if (!token) return;
      await account
        .setWritingStyle(token, style)
        .catch((e) => log.error('[prefs] Failed to save writing style:', errorText(e)));
    },
    async setPreferredLanguage(language) {
      setPref('preferredLanguage', language, language);
      const token = await tokenForService();
      if (!token) return;
      await account
        .setPreferredLanguage(token, language === 'auto' ? 'en' : language)
        .catch((e) => log.error('[prefs] Failed to save preferred language:', errorText(e)));
    },
    loadServerPreferences,
  };
}
