// What the screens reach through the controller: the back end's services they use directly.
import type { Backend } from '../backend';
import type { SystemServices, Theme } from './types';

/** The service's account and user-data calls, as the page's HTTP client makes them. */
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

export type ServicesDeps = {
  backend: Backend;
  page: PageServices;
};

export function createServices({ backend, page }: ServicesDeps) {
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

  return { system };
}
