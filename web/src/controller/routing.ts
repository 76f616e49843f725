// Which screen follows a successful authentication, and the moves to the dashboard that register
// the hotkey once the screen has changed.
import type { Backend } from '../backend';
import type { Hotkey } from './hotkey';
import type { Store } from './store';
import type { Screen } from './types';

export type RoutingDeps = {
  backend: Backend;
  store: Pick<Store, 'prefs' | 'update'>;
  hotkey: Pick<Hotkey, 'register' | 'fnAutoConfigure'>;
};

export function createRouting({ backend, store, hotkey }: RoutingDeps) {
  const show = (screen: Screen) => {
    store.update({ screen });
    if (screen === 'onboarding') void backend.showMainWindow().catch(() => undefined);
  };

  /** The dashboard, and the hotkey registered for `shortcut` after it. */
  const toDashboard = async (shortcut: string) => {
    show('dashboard');
    await hotkey.register(shortcut);
  };

  /** The dashboard (and the hotkey) once the Fn key works, else the Fn setup. */
  const toDashboardOrFnSetup = async () => {
    if (store.prefs().shortcut === 'fn') {
      const usage = await backend.getFnUsageType().catch(() => -1);
      if (usage !== 0 && !(await hotkey.fnAutoConfigure())) {
        show('fn-setup');
        return;
      }
    }
    await toDashboard(store.prefs().shortcut);
  };

  /** After every successful authentication. */
  const route = async () => {
    const platform = await backend.getPlatform().catch(() => '');
    const { shortcut, insertMethod } = store.prefs();
    if (platform === 'macos' && (shortcut === 'fn' || insertMethod === 'typing')) {
      const granted = await backend.checkAccessibility().catch(() => false);
      if (!granted) {
        await backend.showMainWindow().catch(() => undefined);
        show('permission-setup');
        return;
      }
    }
    await toDashboardOrFnSetup();
  };

  return { show, toDashboard, toDashboardOrFnSetup, route };
}

export type Routing = ReturnType<typeof createRouting>;
