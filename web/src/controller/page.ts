// The controller as the main window's page runs it: the real bridge, the service's HTTP API, local
// storage, the page's timers and clipboard.
import { createBackend } from '../backend';
import { services } from '../api/config';
import * as auth from '../api/auth';
import { userApi } from '../api/user';
import { createController, type AccountClient } from './controller';
import type { Controller, Theme } from './types';

/** "system" follows the operating system's appearance; the others force their palette. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
}

/**
 * Higher contrast: the user's choice when made, else the system's increased-contrast preference
 * (followed while the page runs). The style sheet reads data-contrast="more" on the root.
 */
let contrastChoice: boolean | null = null;
const systemContrast =
  typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-contrast: more)') : null;
const showContrast = () =>
  document.documentElement.setAttribute(
    'data-contrast',
    (contrastChoice ?? systemContrast?.matches ?? false) ? 'more' : 'standard',
  );
systemContrast?.addEventListener('change', showContrast);

export function applyContrast(highContrast: boolean | null): void {
  contrastChoice = highContrast;
  showContrast();
}

/** The service's HTTP API as the controller calls it. */
const accountClient: AccountClient = {
  signInAnonymously: auth.signInAnonymously,
  getUser: (token) => userApi.getUser(token),
  getWritingStyle: (token) => userApi.getWritingStyle(token),
  setWritingStyle: (token, style) => userApi.setWritingStyle(token, style),
  setPreferredLanguage: (token, language) => userApi.setPreferredLanguage(token, language),
  signInEmail: async (email, password) => auth.tokenOf(await auth.signInEmail(email, password)),
  signUpEmail: async (email, password, name, token) =>
    void (await auth.signUpEmail(email, password, name, token)),
  verifyEmail: async (email, otp) => void (await auth.verifyEmail(email, otp)),
  requestPasswordReset: async (email) => void (await auth.requestPasswordReset(email)),
  resetPassword: async (email, otp, password) => void (await auth.resetPassword(email, otp, password)),
  recentTranscriptions: (token) => userApi.recentTranscriptions(token),
  sendFeedback: (token, category, message, contactable) =>
    userApi.sendFeedback(token, category, message, contactable),
  deleteUser: (token) => userApi.deleteUser(token),
  latestVersion: () => userApi.latestVersion(),
};

export function createPageController(): Controller {
  return createController({
    backend: createBackend(),
    account: accountClient,
    storage: window.localStorage,
    clock: {
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number),
    },
    random: Math.random,
    page: {
      applyTheme,
      applyContrast,
      isMac: () => navigator.userAgent.includes('Mac'),
      copyText: (text) => navigator.clipboard.writeText(text),
      webBase: services.webBase,
      apiBase: services.apiBase,
    },
  });
}
