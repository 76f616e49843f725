// The preference changes the dashboard's settings make: each is stored, then takes effect (the
// hotkey, the themes, launch at login, the service's copy of style and language).
import { errorText, type Backend } from '../backend';
import type { Logger } from '../session';
import type { Hotkey } from './hotkey';
import type { Routing } from './routing';
import type { AccountClient } from './services';
import type { Store } from './store';
import {
  DEFAULT_SHORTCUT,
  type EnhancementLevel,
  type InsertMethod,
  type Theme,
  type WritingStyle,
} from './types';

export type SettingsDeps = {
  backend: Backend;
  account: Pick<AccountClient, 'setWritingStyle' | 'setPreferredLanguage'>;
  log: Logger;
  store: Pick<Store, 'prefs' | 'setPref'>;
  routing: Pick<Routing, 'show' | 'toDashboard'>;
  hotkey: Pick<Hotkey, 'register' | 'fnAutoConfigure'>;
  applyTheme: (theme: Theme) => void;
  applyContrast: (highContrast: boolean | null) => void;
  /** The live token for a request to the service; null without a session. */
  tokenForService: () => Promise<string | null>;
};

export function createSettings(d: SettingsDeps) {
  const { backend, account, log, store, routing, hotkey } = d;

  /** Launch at login follows the preference. */
  const syncAutostart = async () => {
    try {
      const enabled = await backend.autostart.isEnabled();
      if (store.prefs().autostart && !enabled) await backend.autostart.enable();
      else if (!store.prefs().autostart && enabled) await backend.autostart.disable();
    } catch (e) {
      log.error('Failed to init autostart:', errorText(e));
    }
  };

  return {
    syncAutostart,

    async changeShortcut(shortcut: string) {
      store.setPref('shortcut', shortcut, shortcut);
      if (shortcut === 'fn' && !(await hotkey.fnAutoConfigure())) {
        routing.show('fn-setup');
        return;
      }
      await hotkey.register(shortcut);
    },
    async fnSetupSkipped() {
      store.setPref('shortcut', DEFAULT_SHORTCUT, DEFAULT_SHORTCUT);
      await routing.toDashboard(DEFAULT_SHORTCUT);
    },
    async setInsertMethod(method: InsertMethod) {
      store.setPref('insertMethod', method, method);
      if (method === 'typing' && !(await backend.checkAccessibility().catch(() => false)))
        routing.show('permission-setup');
    },
    setAppTheme(theme: Theme) {
      store.setPref('appTheme', theme, theme);
      d.applyTheme(theme);
    },
    /** Off: recordings are no longer kept for a retry; those already kept stay listed. */
    setKeepRecordings(on: boolean) {
      store.setPref('keepRecordings', on, on ? 'true' : 'false');
    },
    setHighContrast(on: boolean) {
      store.setPref('highContrast', on, on ? 'true' : 'false');
      d.applyContrast(on);
    },
    async setIndicatorTheme(theme: Theme) {
      store.setPref('indicatorTheme', theme, theme);
      await backend.setIndicatorTheme(theme).catch(() => undefined);
    },
    async setAutostart(enabled: boolean) {
      store.setPref('autostart', enabled, enabled ? 'true' : 'false');
      try {
        await (enabled ? backend.autostart.enable() : backend.autostart.disable());
      } catch (e) {
        log.error('Failed to toggle autostart:', errorText(e));
      }
      await syncAutostart();
    },
    setEnhancementLevel(level: EnhancementLevel) {
      store.setPref('enhancementLevel', level, level);
      void backend.setEnhancementLevel(level).catch(() => undefined);
    },
    async setWritingStyle(style: WritingStyle) {
      store.setPref('writingStyle', style, style);
      const token = await d.tokenForService();
      if (!token) return;
      await account
        .setWritingStyle(token, style)
        .catch((e) => log.error('[prefs] Failed to save writing style:', errorText(e)));
    },
    async setPreferredLanguage(language: string) {
      store.setPref('preferredLanguage', language, language);
      const token = await d.tokenForService();
      if (!token) return;
      await account
        .setPreferredLanguage(token, language === 'auto' ? 'en' : language)
        .catch((e) => log.error('[prefs] Failed to save preferred language:', errorText(e)));
    },
  };
}
