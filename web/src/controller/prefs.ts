// The main window's preferences in local storage: keys, allowed values and defaults.
import type { KeyValueStore } from '../session';
import {
  DEFAULT_SHORTCUT,
  type EnhancementLevel,
  type InsertMethod,
  type Preferences,
  type Theme,
  type WritingStyle,
} from './types';

export const KEYS = {
  shortcut: 'velmora:shortcut',
  insertMethod: 'velmora:insert_method',
  indicatorTheme: 'velmora:indicator_theme',
  appTheme: 'velmora:app_theme',
  autostart: 'velmora:autostart',
  enhancementLevel: 'velmora:enhancement_level',
  writingStyle: 'velmora:writing_style',
  preferredLanguage: 'velmora:preferred_language',
  highContrast: 'velmora:high_contrast',
  keepRecordings: 'velmora:keep_recordings',
  permissionOk: 'velmora:permission_ok',
  shortcutNoticeDismissed: 'velmora:shortcut_banner_dismissed',
} as const;

const THEMES: readonly Theme[] = ['system', 'light', 'dark'];
const INSERT_METHODS: readonly InsertMethod[] = ['typing', 'clipboard'];
export const ENHANCEMENT_LEVELS: readonly EnhancementLevel[] = ['NONE', 'LIGHT', 'STANDARD', 'HEAVY'];
export const WRITING_STYLES: readonly WritingStyle[] = ['AUTO', 'FORMAL', 'INFORMAL', 'CHEEKY'];

function oneOf<T extends string>(value: string | null, allowed: readonly T[], fallback: T): T {
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function read(storage: KeyValueStore, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** The insert method as stored now (read again at every finished transcription). */
export const storedInsertMethod = (storage: KeyValueStore): InsertMethod =>
  oneOf(read(storage, KEYS.insertMethod), INSERT_METHODS, 'typing');

export function readPreferences(storage: KeyValueStore): Preferences {
  const shortcut = read(storage, KEYS.shortcut);
  const language = read(storage, KEYS.preferredLanguage);
  const contrast = read(storage, KEYS.highContrast);
  return {
    shortcut: shortcut && shortcut.trim() !== '' ? shortcut : DEFAULT_SHORTCUT,
    insertMethod: storedInsertMethod(storage),
    indicatorTheme: oneOf(read(storage, KEYS.indicatorTheme), THEMES, 'system'),
    appTheme: oneOf(read(storage, KEYS.appTheme), THEMES, 'system'),
    autostart: read(storage, KEYS.autostart) !== 'false',
    enhancementLevel: oneOf(read(storage, KEYS.enhancementLevel), ENHANCEMENT_LEVELS, 'STANDARD'),
    writingStyle: oneOf(read(storage, KEYS.writingStyle), WRITING_STYLES, 'AUTO'),
    preferredLanguage: language && language.trim() !== '' ? language : 'auto',
    highContrast: contrast === 'true' ? true : contrast === 'false' ? false : null,
    keepRecordings: read(storage, KEYS.keepRecordings) !== 'false',
  };
}

/** No preference that only a user's change writes is present: the application was just installed. */
export const looksFreshlyInstalled = (storage: KeyValueStore): boolean =>
  [KEYS.shortcut, KEYS.appTheme, KEYS.indicatorTheme, KEYS.autostart].every((k) => read(storage, k) === null);
