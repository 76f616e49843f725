// The controller's state and its subscribers: every change goes through `update`, which tells each
// subscriber. The status line and the stored preferences are changed through here too.
import type { KeyValueStore } from '../session';
import { KEYS, readPreferences } from './prefs';
import type { Timers } from './timers';
import type { ControllerState, Preferences } from './types';

export function createStore(storage: KeyValueStore, timers: Timers) {
  let state: ControllerState = {
    screen: 'loading',
    guest: false,
    status: null,
    loginMode: 'login',
    prefs: readPreferences(storage),
    shortcutNoticeDismissed: storage.getItem(KEYS.shortcutNoticeDismissed) === 'true',
    statusNote: null,
    kept: [],
    retrying: null,
    keepFailed: null,
    recentVersion: 0,
    shortcutLost: null,
  };
  const subscribers = new Set<(s: ControllerState) => void>();

  const update = (change: Partial<ControllerState>) => {
    state = { ...state, ...change };
    for (const s of Array.from(subscribers)) s(state);
  };
  // A new status line drops the note under the old one.
  const setStatus = (status: string | null) => update({ status, statusNote: null });

  return {
    state: () => state,
    prefs: () => state.prefs,
    update,
    subscribe(listener: (s: ControllerState) => void) {
      subscribers.add(listener);
      return () => void subscribers.delete(listener);
    },
    /** Stores a preference (`stored` is its text in local storage) and shows it in the state. */
    setPref<K extends keyof Preferences>(key: K, value: Preferences[K], stored: string) {
      storage.setItem(KEYS[key], stored);
      update({ prefs: { ...state.prefs, [key]: value } });
    },
    setStatus,
    setStatusNote: (statusNote: string | null) => update({ statusNote }),
    /** Empties the status line `ms` from now, whatever it shows by then. */
    clearStatusAfter: (ms: number) => void timers.after(ms, () => setStatus(null)),
    dispose: () => subscribers.clear(),
  };
}

export type Store = ReturnType<typeof createStore>;
