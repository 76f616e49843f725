// Start-up, session restore, routing, sign-in and sign-out of the application controller, driven
// through a fake bridge and account service on a fake clock (no program and no service run here).
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { controllerFixture, httpError, settle, type FixtureOptions } from '../support/controller-fixture';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const SHORTCUT = 'CommandOrControl+Shift+Space';
const backendCommands = (f: ReturnType<typeof controllerFixture>) =>
  f.bridge.commands((c) => !c.startsWith('plugin:event'));

async function started(options: FixtureOptions = {}) {
  const f = controllerFixture(options);
  await f.controller.start();
  return f;
}

describe('start-up', () => {
  test('preferences, theme, indicator theme and launch-at-login sync come first', async () => {
    const f = await started({
      stored: {
        'velmora:app_theme': 'dark',
        'velmora:indicator_theme': 'light',
        'velmora:autostart': 'false',
        'velmora:high_contrast': 'true',
        'velmora:enhancement_level': 'LIGHT',
      },
      handlers: { set_indicator_theme: () => Promise.reject('no overlay') },
    });
    expect(f.themes).toEqual(['dark']);
    expect(f.contrasts).toEqual([true]);
    expect(f.bridge.callsOf('set_indicator_theme')).toEqual([{ theme: 'light' }]);
    // The back end knows the level before the first dictation: its recording goes live at once.
    expect(f.bridge.callsOf('set_enhancement_level')).toEqual([{ enhancementLevel: 'LIGHT' }]);
    expect(f.bridge.commands((c) => c.startsWith('plugin:autostart'))).toEqual([
      'plugin:autostart|is_enabled',
      'plugin:autostart|disable',
    ]);
    for (const e of ['transcribe:stt_done', 'transcribe:done', 'transcribe:error', 'overlay:open-url'])
      expect(f.bridge.listening(e)).toBe(1);
  });

  test.each([
    // stored keys, stored token (keychain), account answers, → screen, guest, log line
    ['fresh install', {}, null, {}, 'onboarding', false, '[auth] Fresh install, showing onboarding'],
    [
      'a stored preference: guest',
      { 'velmora:autostart': 'true' },
      null,
      {},
      'dashboard',
      true,
      '[auth] No stored auth, falling back to anonymous sign-in',
    ],
    [
      'preference, guest sign-in fails',
      { 'velmora:shortcut': 'F5' },
      null,
      { signInAnonymously: () => Promise.reject(new Error('down')) },
      'login',
      false,
      '[auth] Anonymous sign-in failed: down',
    ],
    ['token accepted (member)', {}, 'tok', {}, 'dashboard', false, '[auth] Token restored'],
    [
      'token accepted (guest)',
      {},
      'tok',
      { getUser: async () => ({ isAnonymous: true }) },
      'dashboard',
      true,
      '[auth] Token restored',
    ],
    [
      'token rejected (401) → guest',
      {},
      'tok',
      { getUser: () => Promise.reject(httpError(401)) },
      'dashboard',
      true,
      '[auth] Stored session invalid (401), falling back to guest',
    ],
    [
      'token rejected, guest fails',
      {},
      'tok',
      {
        getUser: () => Promise.reject(httpError(401)),
        signInAnonymously: () => Promise.reject(new Error('x')),
      },
      'login',
      false,
      '[auth] Stored session invalid (401), falling back to guest',
    ],
    [
      'service unreachable',
      {},
      'tok',
      { getUser: () => Promise.reject(new TypeError('Failed to fetch')) },
      'dashboard',
      false,
      '[auth] Failed to fetch user for guest status: Failed to fetch',
    ],
    [
      'service error 500',
      {},
      'tok',
      { getUser: () => Promise.reject(httpError(500)) },
      'dashboard',
      false,
      '[auth] Token restored',
    ],
  ] as const)('%s', async (_name, stored, token, account, screen, guest, line) => {
    const f = await started({ stored: { ...stored }, handlers: { get_stored_token: token }, account });
    expect(f.controller.state()).toMatchObject({ screen, guest });
    expect(f.logged()).toContain(line);
    if (screen === 'dashboard')
      expect(f.bridge.callsOf('plugin:global-shortcut|register')).toEqual([{ shortcut: SHORTCUT }]);
    else expect(f.bridge.callsOf('plugin:global-shortcut|register')).toEqual([]);
    if (screen === 'onboarding') expect(f.bridge.commands()).toContain('show_main_window');
  });

  test('a rejected stored token is deleted everywhere and the new guest token kept', async () => {
    const f = await started({
      stored: { 'velmora:auth_token': 'old' },
      account: { getUser: () => Promise.reject(httpError(401)) },
    });
    expect(f.bridge.callsOf('set_auth_token')).toEqual([{ token: 'old' }, { token: 'guest-token' }]);
    expect(f.bridge.commands()).toContain('delete_stored_token');
    expect(f.storage.data.has('velmora:auth_token')).toBe(false);
    expect(f.bridge.callsOf('store_token')).toEqual([{ token: 'guest-token' }]);
    expect(f.controller.sessionToken()).toBe('guest-token');
  });

  test.each([
    // where the token was kept, other stored keys → screen, guest
    ['keychain, fresh install', 'keychain', {}, 'onboarding', false],
    ['keychain, a stored preference', 'keychain', { 'velmora:autostart': 'true' }, 'dashboard', true],
    ['local storage of an older page', 'local', { 'velmora:shortcut': 'F5' }, 'dashboard', true],
  ] as const)(
    'a stored token the back end refuses is dropped and the start goes on: %s',
    async (_name, where, stored, screen, guest) => {
      const refused = 'old\u0007token';
      const f = controllerFixture({
        stored: { ...stored, ...(where === 'local' ? { 'velmora:auth_token': refused } : {}) },
        handlers: {
          get_stored_token: where === 'keychain' ? refused : null,
          set_auth_token: ({ token }: Record<string, unknown>) => {
            if (token === refused) throw 'token refused: it contains control characters';
            return null;
          },
        },
      });
      await f.controller.start();
      expect(f.controller.state()).toMatchObject({ screen, guest });
      expect(f.bridge.commands()).toContain('delete_stored_token');
      expect(f.storage.data.has('velmora:auth_token')).toBe(false);
      expect(vi.mocked(f.account.getUser).mock.calls.some(([token]) => token === refused)).toBe(false);
      expect(f.controller.sessionToken()).toBe(guest ? 'guest-token' : null);
      expect(f.logged()).toContain(
        '[auth] Stored session refused by the back end, discarding it: token refused: it contains control characters',
      );
      expect(f.logged().some((l) => l.includes(refused))).toBe(false);
      if (screen === 'dashboard') expect(f.bridge.callsOf('plugin:global-shortcut|register')).toHaveLength(1);
    },
  );

  test('keychain failures are logged and never stop the start', async () => {
    const f = await started({
      stored: { 'velmora:autostart': 'true' },
      handlers: {
        get_stored_token: () => Promise.reject('locked'),
        store_token: () => Promise.reject('locked'),
      },
    });
    expect(f.logged()).toEqual(
      expect.arrayContaining([
        '[auth] Keychain retrieval failed: locked',
        '[auth] Keychain storage failed: locked',
      ]),
    );
    expect(f.controller.state()).toMatchObject({ screen: 'dashboard', guest: true });
    expect(f.controller.sessionToken()).toBe('guest-token');
    expect([...f.storage.data.values()].includes('guest-token')).toBe(false);
  });
});

describe('route', () => {
  // platform, shortcut, insert method, accessibility, Fn usage type, Fn pressed in time → screen, registered with
  test.each([
    ['macos', 'CommandOrControl+K', 'typing', false, 0, false, 'permission-setup', null],
    ['macos', 'CommandOrControl+K', 'clipboard', false, 0, false, 'dashboard', 'global'],
    ['macos', 'fn', 'clipboard', false, 0, false, 'permission-setup', null],
    ['macos', 'fn', 'typing', true, 0, false, 'dashboard', 'fn'],
    ['macos', 'fn', 'typing', true, 2, true, 'dashboard', 'fn'],
    ['macos', 'fn', 'typing', true, 2, false, 'fn-setup', null],
    ['linux', 'CommandOrControl+K', 'typing', false, -1, false, 'dashboard', 'global'],
    ['linux', 'fn', 'typing', false, 0, false, 'dashboard', 'fn'],
    ['linux', 'fn', 'typing', true, -1, false, 'fn-setup', null],
  ] as const)(
    '%s, %s, %s, accessibility %s, Fn usage %s, Fn pressed %s → %s',
    async (platform, shortcut, insert, granted, usage, fnPressed, screen, registered) => {
      const f = controllerFixture({
        stored: { 'velmora:shortcut': shortcut, 'velmora:insert_method': insert },
        handlers: {
          get_stored_token: 'tok',
          get_platform: platform,
          check_accessibility_permission: granted,
          get_fn_usage_type: usage,
          start_shortcut_capture: () => {
            if (fnPressed) setTimeout(() => f.bridge.fire('shortcut-capture:fn'), 1200);
          },
        },
      });
      const start = f.controller.start();
      await vi.advanceTimersByTimeAsync(3000);
      await start;
      expect(f.controller.state().screen).toBe(screen);
      expect(f.bridge.commands().includes('show_main_window')).toBe(screen === 'permission-setup');
      expect(f.bridge.callsOf('start_hotkey').length > 0).toBe(registered === 'fn');
      expect(f.bridge.callsOf('plugin:global-shortcut|register').length > 0).toBe(registered === 'global');
      if (usage !== 0 && shortcut === 'fn') expect(f.bridge.commands()).toContain('stop_shortcut_capture');
    },
  );

  test('Fn auto-configure: sets the usage type, waits 3000 ms for the Fn key, logs each step', async () => {
    const f = controllerFixture({ handlers: { get_fn_usage_type: 2 } });
    const result = f.controller.fnAutoConfigure();
    await vi.advanceTimersByTimeAsync(2999);
    expect(f.bridge.commands().includes('stop_shortcut_capture')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe(false);
    expect(f.bridge.commands((c) => !c.startsWith('plugin:'))).toEqual([
      'get_fn_usage_type',
      'set_fn_usage_type',
      'start_shortcut_capture',
      'stop_shortcut_capture',
    ]);
    expect(f.bridge.callsOf('set_fn_usage_type')).toEqual([{ value: 0 }]);
    expect(f.logged()).toEqual([
      '[fn] Current AppleFnUsageType: 2',
      '[fn] Set AppleFnUsageType to 0 (Do Nothing)',
    ]);
    expect(f.bridge.listening('shortcut-capture:fn')).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('Fn auto-configure failure is logged and gives false at once', async () => {
    const f = controllerFixture({
      handlers: {
        get_fn_usage_type: -1,
        set_fn_usage_type: () => Promise.reject('No such file or directory'),
      },
    });
    expect(await f.controller.fnAutoConfigure()).toBe(false);
    expect(f.logged()).toContain('[fn] Auto-configure failed: No such file or directory');
  });
});

describe('hotkey registration', () => {
  test('everything is unregistered first; a failure shows the combination and the error for 5000 ms', async () => {
    const f = await started({
      stored: { 'velmora:shortcut': 'Alt+F5' },
      handlers: {
        get_stored_token: 'tok',
        'plugin:global-shortcut|register': () =>
          Promise.reject('this combination is already in use by another application'),
      },
    });
    expect(backendCommands(f).slice(-3)).toEqual([
      'plugin:global-shortcut|unregister_all',
      'stop_hotkey',
      'plugin:global-shortcut|register',
    ]);
    expect(f.controller.state().status).toBe(
      'Failed to register shortcut: Alt+F5 — this combination is already in use by another application',
    );
    await vi.advanceTimersByTimeAsync(4999);
    expect(f.controller.state().status).toBe(
      'Failed to register shortcut: Alt+F5 — this combination is already in use by another application',
    );
    await vi.advanceTimersByTimeAsync(1);
    expect(f.controller.state().status).toBeNull();
  });

  test('Fn: start_hotkey and its listeners; failure says to check the permission', async () => {
    const ok = await started({ stored: { 'velmora:shortcut': 'fn' }, handlers: { get_stored_token: 'tok' } });
    expect(ok.bridge.callsOf('start_hotkey')).toEqual([{ shortcut: 'fn' }]);
    expect([ok.bridge.listening('hotkey:pressed'), ok.bridge.listening('hotkey:released')]).toEqual([1, 1]);
    // A new registration drops the Fn listeners.
    await ok.controller.changeShortcut('Alt+K');
    expect([ok.bridge.listening('hotkey:pressed'), ok.bridge.listening('hotkey:released')]).toEqual([0, 0]);

    const bad = await started({
      stored: { 'velmora:shortcut': 'fn' },
      handlers: { get_stored_token: 'tok', start_hotkey: () => Promise.reject('no tap') },
    });
    expect(bad.controller.state().status).toBe('Failed to register Fn key — check Accessibility permissions');
    expect(bad.logged()).toContain('Failed to start Fn hotkey: no tap');
  });

  test('two quick shortcut changes leave only the last one registered', async () => {
    const f = await started({ handlers: { get_stored_token: 'tok' } });
    await Promise.all([f.controller.changeShortcut('Alt+A'), f.controller.changeShortcut('Alt+B')]);
    const order = backendCommands(f).filter((c) => c.startsWith('plugin:global-shortcut'));
    expect(order.slice(-4)).toEqual([
      'plugin:global-shortcut|unregister_all',
      'plugin:global-shortcut|register',
      'plugin:global-shortcut|unregister_all',
      'plugin:global-shortcut|register',
    ]);
    expect(f.bridge.callsOf('plugin:global-shortcut|register').at(-1)).toEqual({ shortcut: 'Alt+B' });
    expect(f.storage.data.get('velmora:shortcut')).toBe('Alt+B');
  });

  test('hold to talk withdrawn mid-session: a notice and a word on the indicator that outlive the dictation, gone once the shortcut is back', async () => {
    const f = await started({ handlers: { get_stored_token: 'tok' } });
    const mode = (holdToTalk: boolean, problem = '') => ({
      holdToTalk,
      keyTap: false,
      toggleCommand: 'velmora --toggle-dictation',
      problem,
    });
    // Payloads that are not a shortcut mode change nothing.
    for (const junk of [null, 'lost', { holdToTalk: 'no', toggleCommand: 'x' }, { holdToTalk: false }])
      f.bridge.fire('shortcut:mode', junk);
    expect(f.controller.state().shortcutLost).toBeNull();

    f.bridge.fire('shortcut:mode', mode(false, 'the desktop portal went away'));
    expect(f.controller.state().shortcutLost).toEqual({
      problem: 'the desktop portal went away',
      toggleCommand: 'velmora --toggle-dictation',
    });
    await settle();
    expect(f.bridge.overlayMessages()).toEqual([{ text: 'Shortcut stopped working', durationMs: 5000 }]);
    // The dictation the withdrawal ended goes on to its own status lines; the notice stays.
    f.bridge.fire('transcribe:stt_done', 'hello');
    expect(f.controller.state().status).toBe('Recognized: "hello"');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(f.controller.state().shortcutLost?.problem).toBe('the desktop portal went away');

    f.bridge.fire('shortcut:mode', mode(true));
    expect(f.controller.state().shortcutLost).toBeNull();
    expect(f.bridge.overlayMessages()).toHaveLength(1);
    // A withdrawal without a reason still says something.
    f.bridge.fire('shortcut:mode', mode(false));
    expect(f.controller.state().shortcutLost?.problem).toBe('the desktop withdrew the shortcut');
  });
});

describe('sign-in, onboarding, sign-out', () => {
  test('sign-in completion: API base and token to the back end, keychain, route, server preferences', async () => {
    const f = await started({
      handlers: { get_auth_token: 'member' },
      account: {
        getWritingStyle: async () => 'FORMAL',
        getUser: async () => ({ isAnonymous: false, preferredLanguage: 'nl' }),
      },
    });
    await f.controller.completeSignIn('member');
    expect(
      backendCommands(f).filter((c) => ['set_api_url', 'set_auth_token', 'store_token'].includes(c)),
    ).toEqual(['set_api_url', 'set_auth_token', 'store_token']);
    expect(f.bridge.callsOf('set_api_url')).toEqual([{ url: 'http://service.test/api/v1' }]);
    expect(f.controller.state()).toMatchObject({
      screen: 'dashboard',
      guest: false,
      prefs: { writingStyle: 'FORMAL', preferredLanguage: 'nl' },
    });
    expect(f.storage.data.get('velmora:writing_style')).toBe('FORMAL');
    expect(f.storage.data.get('velmora:preferred_language')).toBe('nl');
  });

  test("onboarding choices and the guest's sign-up request", async () => {
    const f = await started();
    expect(f.controller.state().screen).toBe('onboarding');
    f.controller.createAccount();
    expect(f.controller.state()).toMatchObject({ screen: 'login', loginMode: 'signup' });
    f.controller.haveAccount();
    expect(f.controller.state()).toMatchObject({ screen: 'login', loginMode: 'login' });
    await f.controller.continueAsGuest();
    expect(f.controller.state()).toMatchObject({ screen: 'dashboard', guest: true });
    f.controller.requestSignUp();
    expect(f.controller.state()).toMatchObject({ screen: 'login', loginMode: 'signup' });
    expect(f.controller.sessionToken()).toBe('guest-token');

    const g = await started({ account: { signInAnonymously: () => Promise.reject(new Error('offline')) } });
    g.controller.createAccount();
    await g.controller.continueAsGuest();
    expect(g.controller.state()).toMatchObject({ screen: 'login', loginMode: 'login' });
  });

  test('sign-out: token cleared, keychain emptied, hotkey off, then a new session', async () => {
    const f = await started({
      stored: { 'velmora:autostart': 'true', 'velmora:auth_token': 'legacy' },
      handlers: { get_stored_token: 'tok' },
    });
    f.bridge.calls.length = 0;
    f.bridge.handlers.get_stored_token = null;
    const screens: string[] = [];
    f.controller.subscribe((s) => screens.push(s.screen));
    await f.controller.signOut();
    expect(backendCommands(f).slice(0, 5)).toEqual([
      'set_auth_token',
      'delete_stored_token',
      'plugin:global-shortcut|unregister_all',
      'stop_hotkey',
      'get_stored_token',
    ]);
    expect(f.bridge.callsOf('set_auth_token')[0]).toEqual({ token: null });
    expect(f.storage.data.has('velmora:auth_token')).toBe(false);
    expect(screens[0]).toBe('loading');
    expect(f.controller.state()).toMatchObject({ screen: 'dashboard', guest: true });
  });
});

describe('preferences', () => {
  test('launch at login follows the preference both ways', async () => {
    const f = await started({
      stored: { 'velmora:autostart': 'true' },
      handlers: { 'plugin:autostart|is_enabled': false },
    });
    expect(f.bridge.commands((c) => c.startsWith('plugin:autostart'))).toEqual([
      'plugin:autostart|is_enabled',
      'plugin:autostart|enable',
    ]);
    f.bridge.calls.length = 0;
    f.bridge.handlers['plugin:autostart|is_enabled'] = true;
    await f.controller.setAutostart(false);
    expect(f.storage.data.get('velmora:autostart')).toBe('false');
    expect(f.bridge.commands((c) => c.startsWith('plugin:autostart'))).toEqual([
      'plugin:autostart|disable',
      'plugin:autostart|is_enabled',
      'plugin:autostart|disable',
    ]);

    const broken = await started({
      handlers: { 'plugin:autostart|is_enabled': () => Promise.reject('no agent') },
    });
    expect(broken.logged()).toContain('Failed to init autostart: no agent');
  });

  test("each change is stored; the service hears style and language ('auto' as 'en')", async () => {
    const f = await started({ handlers: { get_stored_token: 'tok', get_auth_token: 'tok' } });
    f.controller.setAppTheme('light');
    await f.controller.setIndicatorTheme('dark');
    f.controller.setEnhancementLevel('HEAVY');
    await f.controller.setWritingStyle('CHEEKY');
    await f.controller.setPreferredLanguage('auto');
    f.controller.dismissShortcutNotice();
    f.controller.setHighContrast(false);
    expect(Object.fromEntries(f.storage.data)).toMatchObject({
      'velmora:high_contrast': 'false',
      'velmora:app_theme': 'light',
      'velmora:indicator_theme': 'dark',
      'velmora:enhancement_level': 'HEAVY',
      'velmora:writing_style': 'CHEEKY',
      'velmora:preferred_language': 'auto',
      'velmora:shortcut_banner_dismissed': 'true',
    });
    expect(f.themes.at(-1)).toBe('light');
    expect(f.contrasts.at(-1)).toBe(false);
    expect(f.controller.state().prefs.highContrast).toBe(false);
    expect(f.bridge.callsOf('set_indicator_theme').at(-1)).toEqual({ theme: 'dark' });
    expect(f.bridge.callsOf('set_enhancement_level').at(-1)).toEqual({ enhancementLevel: 'HEAVY' });
    expect(f.account.setWritingStyle).toHaveBeenCalledWith('tok', 'CHEEKY');
    expect(f.account.setPreferredLanguage).toHaveBeenCalledWith('tok', 'en');
    expect(f.controller.state().shortcutNoticeDismissed).toBe(true);
  });

  test('typing without the accessibility permission goes to the permission screen', async () => {
    const f = await started({ handlers: { get_stored_token: 'tok', check_accessibility_permission: false } });
    await f.controller.setInsertMethod('clipboard');
    expect(f.controller.state().screen).toBe('dashboard');
    await f.controller.setInsertMethod('typing');
    expect(f.controller.state().screen).toBe('permission-setup');
    expect(f.storage.data.get('velmora:insert_method')).toBe('typing');
    await f.controller.permissionGranted();
    expect(f.storage.data.get('velmora:permission_ok')).toBe('true');
    expect(f.controller.state().screen).toBe('dashboard');
  });

  test('Fn setup skipped brings back the default shortcut', async () => {
    const f = controllerFixture({
      stored: { 'velmora:shortcut': 'fn' },
      handlers: { get_stored_token: 'tok', get_fn_usage_type: -1 },
    });
    const start = f.controller.start();
    await vi.advanceTimersByTimeAsync(3000);
    await start;
    expect(f.controller.state().screen).toBe('fn-setup');
    await f.controller.fnSetupSkipped();
    expect(f.controller.state()).toMatchObject({ screen: 'dashboard', prefs: { shortcut: SHORTCUT } });
    expect(f.storage.data.get('velmora:shortcut')).toBe(SHORTCUT);
    expect(f.bridge.callsOf('plugin:global-shortcut|register')).toEqual([{ shortcut: SHORTCUT }]);
  });

  test('stored values outside their lists fall back to the defaults', async () => {
    const f = await started({
      stored: {
        'velmora:insert_method': 'paste',
        'velmora:enhancement_level': 'MAX',
        'velmora:app_theme': 'blue',
        'velmora:shortcut': '',
        'velmora:high_contrast': 'yes',
      },
    });
    expect(f.controller.state().prefs).toEqual({
      shortcut: SHORTCUT,
      insertMethod: 'typing',
      indicatorTheme: 'system',
      appTheme: 'system',
      autostart: true,
      enhancementLevel: 'STANDARD',
      writingStyle: 'AUTO',
      preferredLanguage: 'auto',
      highContrast: null,
      keepRecordings: true,
    });
  });
});
