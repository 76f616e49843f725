// The controller as the main window's page runs it: the real bridge, the service's HTTP API, local
// storage, the page's timers and clipboard.
import { createBackend } from '../backend';
import { services } from '../api/config';
import { signInAnonymously } from '../api/auth';
import { userApi } from '../api/user';
import { createController, type AccountClient } from './controller';
import type { Controller, Theme } from './types';

/** "system" follows the operating system's appearance; the others force their palette. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
}

/** The service's HTTP API as the controller calls it. */
const accountClient: AccountClient = {
  signInAnonymously,
  getUser: (token) => userApi.getUser(token),
  getWritingStyle: (token) => userApi.getWritingStyle(token),
  setWritingStyle: (token, style) => userApi.setWritingStyle(token, style),
  setPreferredLanguage: (token, language) => userApi.setPreferredLanguage(token, language),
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
      isMac: () => navigator.userAgent.includes('Mac'),
      copyText: (text) => navigator.clipboard.writeText(text),
      webBase: services.webBase,
      apiBase: services.apiBase,
    },
  });
}
