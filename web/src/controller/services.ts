// What the screens reach through the controller: the back end's services they use directly, and
// the service's account and user-data requests, with the session token added here.
import { shortcutModeOf, type Backend } from '../backend';
import type { Logger, Session } from '../session';
import type { AccountServices, SystemServices, Theme, Transcription } from './types';

/** The service's account and user-data calls, as the page's HTTP client makes them. */
export type AccountClient = {
  signInAnonymously(): Promise<string>;
  /** Rejects with an error whose `status` is the HTTP status (401: token refused; 0 or none: no answer). */
  getUser(token: string): Promise<{ isAnonymous: boolean; preferredLanguage?: string }>;
  getWritingStyle(token: string): Promise<string | undefined>;
  setWritingStyle(token: string, style: string): Promise<void>;
  setPreferredLanguage(token: string, language: string): Promise<void>;
  /** The session token of an e-mail sign-in; undefined when the answer carries none. */
  signInEmail(email: string, password: string): Promise<string | undefined>;
  /** `token`: the current session's, sent along when there is one (a guest who signs up). */
  signUpEmail(email: string, password: string, name: string, token: string | null): Promise<void>;
  verifyEmail(email: string, otp: string): Promise<void>;
  requestPasswordReset(email: string): Promise<void>;
  resetPassword(email: string, otp: string, password: string): Promise<void>;
  /** Undefined when the answer holds no list. */
  recentTranscriptions(token: string): Promise<Transcription[] | undefined>;
  sendFeedback(token: string, category: string, message: string, contactable: boolean): Promise<void>;
  /** Only the service's 204 resolves. */
  deleteUser(token: string): Promise<void>;
  latestVersion(): Promise<string | undefined>;
};

/** What the controller needs of the page it runs in. */
export type PageServices = {
  applyTheme(theme: Theme): void;
  /** Higher contrast on or off; null follows the system. */
  applyContrast(highContrast: boolean | null): void;
  isMac(): boolean;
  copyText(text: string): Promise<void>;
  webBase: string;
  apiBase: string;
};

export type ServicesDeps = {
  backend: Backend;
  account: AccountClient;
  session: Pick<Session, 'token'>;
  page: PageServices;
  log: Logger;
};

export function createServices({ backend, account, session, page, log }: ServicesDeps) {
  const system: SystemServices = {
    isMac: () => page.isMac(),
    checkAccessibility: () => backend.checkAccessibility(),
    shortcutMode: () => backend.getShortcutMode(),
    openAccessibilitySettings: () => backend.openAccessibilitySettings(),
    openKeyboardSettings: () => backend.openKeyboardSettings(),
    restartApp: () => backend.restartApp(),
    startShortcutCapture: () => backend.startShortcutCapture(),
    stopShortcutCapture: () => backend.stopShortcutCapture(),
    onShortcutCaptureFn: (handler) => backend.onShortcutCaptureFn(handler),
    onShortcutMode: (handler) =>
      backend.onShortcutMode((payload) => {
        const mode = shortcutModeOf(payload);
        if (mode) handler(mode);
      }),
    onTranscribeDone: (handler) => backend.onTranscribeDone(() => handler()),
    onTrayFeedback: (handler) => backend.onTrayFeedback(handler),
    authToken: () => backend.getAuthToken(),
    appVersion: () => backend.appVersion(),
    openUrl: (url) => backend.openUrl(url),
    copyText: (text) => page.copyText(text),
    webBase: () => page.webBase,
  };

  const services: AccountServices = {
    signIn: (email, password) => account.signInEmail(email, password),
    signUp: (email, password, name) => account.signUpEmail(email, password, name, session.token()),
    verifyEmail: (email, code) => account.verifyEmail(email, code),
    requestPasswordReset: (email) => account.requestPasswordReset(email),
    resetPassword: (email, code, password) => account.resetPassword(email, code, password),

    async recentTranscriptions() {
      const token = await backend.getAuthToken();
      if (!token) return null;
      const list = await account.recentTranscriptions(token);
      if (list) return list;
      log.warn('Transcriptions answer without a list; the rows shown stay');
      return null;
    },
    async sendFeedback(category, message, contactable) {
      const token = await backend.getAuthToken();
      await account.sendFeedback(token ?? '', category, message, contactable);
    },
    async deleteAccount() {
      const token = await backend.getAuthToken();
      if (!token) throw new Error('Not signed in');
      await account.deleteUser(token);
    },
    latestVersion: () => account.latestVersion(),
  };

  return { system, account: services };
}
