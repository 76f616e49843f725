// The settings dialog with the fake bridge and a stand-in for the user-data API: every field's
// effect, the accessibility hint on macOS, the drop-down control, and the dialogs the dashboard
// opens.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { pageSession } from '../support/harness';
import { expectAccessible, openDashboard, type DashboardOptions, type DataRequest } from './dashboard-kit';

const origin = inject('pagesServiceOrigin');
const session = pageSession();

const QUIET = { 'velmora:shortcut_banner_dismissed': 'true' };
const open = (options: Partial<DashboardOptions> = {}) =>
  openDashboard(session, { origin, ...options, storage: { ...QUIET, ...(options.storage ?? {}) } });

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });
const field = (page: Page, label: string) => page.getByRole('combobox', { name: label, exact: true });

async function openSettings(page: Page) {
  await button(page, 'Settings').click();
  await dialog(page, 'Settings').waitFor();
}

async function choose(page: Page, label: string, option: string) {
  await field(page, label).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

type Effect =
  | { command: string; args?: Record<string, unknown> }
  | { request: Pick<DataRequest, 'method' | 'path' | 'body'> }
  | { theme: string | null }
  | null;

describe("every field's effect", () => {
  // Field, its storage key and the value stored before (the other one, so each choice is a change),
  // the action, the value it stores, and what else it does.
  const cases: [string, string, string, (page: Page) => Promise<void>, string, Effect][] = [
    [
      'Insert Method: Copy to Clipboard',
      'velmora:insert_method',
      'typing',
      (p) => choose(p, 'Insert Method', 'Copy to Clipboard'),
      'clipboard',
      null,
    ],
    [
      'Insert Method: Type at Cursor',
      'velmora:insert_method',
      'clipboard',
      (p) => choose(p, 'Insert Method', 'Type at Cursor'),
      'typing',
      { command: 'check_accessibility_permission' },
    ],
    [
      'App Theme: Dark',
      'velmora:app_theme',
      'light',
      (p) => choose(p, 'App Theme', 'Dark'),
      'dark',
      { theme: 'dark' },
    ],
    [
      'App Theme: System',
      'velmora:app_theme',
      'light',
      (p) => choose(p, 'App Theme', 'System'),
      'system',
      { theme: null },
    ],
    [
      'Indicator Theme: Light',
      'velmora:indicator_theme',
      'dark',
      (p) => choose(p, 'Indicator Theme', 'Light'),
      'light',
      { command: 'set_indicator_theme', args: { theme: 'light' } },
    ],
    [
      'Start at Login: off',
      'velmora:autostart',
      'true',
      (p) => p.getByRole('switch', { name: 'Start at Login' }).click(),
      'false',
      { command: 'plugin:autostart|disable' },
    ],
    [
      'Enhancement: Heavy',
      'velmora:enhancement_level',
      'LIGHT',
      (p) => choose(p, 'Enhancement', 'Heavy'),
      'HEAVY',
      { command: 'set_enhancement_level', args: { enhancementLevel: 'HEAVY' } },
    ],
    [
      'Writing Style: Formal',
      'velmora:writing_style',
      'AUTO',
      (p) => choose(p, 'Writing Style', 'Formal'),
      'FORMAL',
      { request: { method: 'PUT', path: '/user/preferences', body: { writingStyle: 'FORMAL' } } },
    ],
    [
      'Language: Deutsch',
      'velmora:preferred_language',
      'nl',
      (p) => choose(p, 'Language', 'Deutsch'),
      'de',
      { request: { method: 'PUT', path: '/user', body: { preferredLanguage: 'de' } } },
    ],
    [
      'Language: Twents',
      'velmora:preferred_language',
      'nl',
      (p) => choose(p, 'Language', 'Twents'),
      'nl-twents',
      { request: { method: 'PUT', path: '/user', body: { preferredLanguage: 'nl-twents' } } },
    ],
    // The service keeps no "auto": it is sent as English, while the page keeps "auto".
    [
      'Language: Auto-detect',
      'velmora:preferred_language',
      'nl',
      (p) => choose(p, 'Language', 'Auto-detect'),
      'auto',
      { request: { method: 'PUT', path: '/user', body: { preferredLanguage: 'en' } } },
    ],
  ];

  test.each(cases)('%s', async (_name, key, before, act, value, effect) => {
    const { page, bridge, data } = await open({ storage: { [key]: before } });
    await openSettings(page);
    bridge.calls.length = 0; // from here on, only what the choice does
    await act(page);
    await page.waitForFunction(([k, v]) => localStorage.getItem(k) === v, [key, value] as const);
    if (effect && 'command' in effect) {
      const call = await bridge.waitForCall(effect.command);
      if (effect.args) expect(call.args).toEqual(effect.args);
    }
    if (effect && 'request' in effect) {
      const { method, path } = effect.request;
      const seen = await data.waitFor(method, path);
      expect(seen).toEqual({ ...effect.request, authorization: 'Bearer tok' });
    }
    if (effect && 'theme' in effect)
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(
        effect.theme,
      );
    // Nothing but the field's own request went to the service.
    expect(data.seen.filter((r) => r.method !== 'GET')).toHaveLength(effect && 'request' in effect ? 1 : 0);
  });

  test("'Higher Contrast' follows the system until chosen; the choice is stored and applied at once", async () => {
    const { page } = await open();
    const contrast = () => page.evaluate(() => document.documentElement.getAttribute('data-contrast'));
    const toggle = page.getByRole('switch', { name: 'Higher Contrast' });
    const primary = () =>
      page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary').trim());
    expect(await contrast()).toBe('standard');
    await page.emulateMedia({ contrast: 'more' });
    await expect.poll(contrast).toBe('more');
    expect(await primary()).toBe('#a33a0b');
    await openSettings(page);
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    await toggle.click();
    await expect.poll(contrast).toBe('standard');
    expect(await stored(page, 'velmora:high_contrast')).toBe('false');
    expect([await toggle.getAttribute('aria-checked'), await toggle.textContent()]).toEqual([
      'false',
      'Disabled',
    ]);
    expect(await primary()).toBe('#f97316');
    // The choice outlasts the system's preference and a reload.
    await page.emulateMedia({ contrast: 'no-preference' });
    await toggle.click();
    await expect.poll(contrast).toBe('more');
    await page.reload();
    await page.locator('.dashboard:not(.loading-screen)').waitFor();
    expect(await contrast()).toBe('more');
    expect(await stored(page, 'velmora:high_contrast')).toBe('true');
  });

  test('a refused save keeps the local choice and is not retried', async () => {
    const { page, data } = await open({
      data: { reply: (r) => (r.method === 'PUT' ? { status: 500, body: { message: 'down' } } : undefined) },
    });
    const logged = page.waitForEvent('console', (m) =>
      m.text().startsWith('[prefs] Failed to save writing style:'),
    );
    await openSettings(page);
    await choose(page, 'Writing Style', 'Cheeky');
    await logged;
    expect(await stored(page, 'velmora:writing_style')).toBe('CHEEKY');
    expect(await field(page, 'Writing Style').textContent()).toBe('Cheeky');
    expect(data.seen.filter((r) => r.method === 'PUT')).toHaveLength(1);
  });

  test('the version line and the start-at-login switch read the current state', async () => {
    const { page, bridge } = await open({ storage: { 'velmora:autostart': 'false' } });
    await openSettings(page);
    await page.getByText('Velmora v0.1.9').waitFor();
    const toggle = page.getByRole('switch', { name: 'Start at Login' });
    expect([await toggle.getAttribute('aria-checked'), await toggle.textContent()]).toEqual([
      'false',
      'Disabled',
    ]);
    await toggle.click();
    await bridge.waitForCall('plugin:autostart|enable');
    await page.waitForFunction(
      () =>
        document.querySelector('[role="switch"][aria-labelledby="settings-autostart"]')?.textContent ===
        'Enabled',
    );
    expect(
      await page.locator('[role="switch"][aria-labelledby="settings-autostart"] .settings-enabled').count(),
    ).toBe(1);
  });
});

describe('accessibility permission on macOS', () => {
  test("'Type at Cursor' without the permission shows the permission screen and opens the system settings", async () => {
    const answers = [true]; // granted at start-up, then refused
    const { page, bridge } = await open({
      mac: true,
      storage: { 'velmora:insert_method': 'clipboard' },
      handlers: { get_platform: 'macos', check_accessibility_permission: () => answers.shift() ?? false },
    });
    await openSettings(page);
    await choose(page, 'Insert Method', 'Type at Cursor');
    await bridge.waitForCall('open_accessibility_settings');
    await page.locator('.dashboard').waitFor({ state: 'detached' });
    expect(await stored(page, 'velmora:insert_method')).toBe('typing');
    expect((await page.getByRole('heading').allTextContents()).includes('Settings')).toBe(false);
  });

  test('while typing lacks the permission the field says so; the grant link checks again 1000 ms later', async () => {
    const answers = [true, false]; // start-up, settings opened; then whatever `granted` says
    let granted = false;
    const { page, bridge } = await open({
      mac: true,
      storage: { 'velmora:insert_method': 'typing' },
      handlers: { get_platform: 'macos', check_accessibility_permission: () => answers.shift() ?? granted },
    });
    await page.clock.install();
    await openSettings(page);
    const hint = page.getByText('Accessibility permission required.');
    await hint.waitFor();
    await expectAccessible(page);
    granted = true;
    // From here on time moves only when the test says: a slow machine must not reach 1000 ms early.
    await page.clock.pauseAt(Date.now() + 100);
    const checks = bridge.callsOf('check_accessibility_permission').length;
    await button(page, 'Grant permission in Settings').click();
    await bridge.waitForCall('open_accessibility_settings');
    await page.clock.runFor(999);
    expect(bridge.callsOf('check_accessibility_permission')).toHaveLength(checks);
    await page.clock.runFor(1);
    await hint.waitFor({ state: 'detached' });
  });

  test('the hint is for macOS only', async () => {
    const { page } = await open({
      storage: { 'velmora:insert_method': 'typing' },
      handlers: { check_accessibility_permission: () => false },
    });
    await openSettings(page);
    await page.getByText('Velmora v0.1.9').waitFor();
    expect(await page.getByText('Accessibility permission required.').count()).toBe(0);
  });
});

describe('how the shortcut works in this session', () => {
  const TOGGLE = { holdToTalk: false, keyTap: false, toggleCommand: 'velmora --toggle-dictation' };
  const SWAY = { holdToTalk: true, keyTap: false, toggleCommand: 'velmora --toggle-dictation' };
  const FULL = { holdToTalk: true, keyTap: true, toggleCommand: 'velmora --toggle-dictation' };
  const WITHDRAWN = { ...TOGGLE, problem: 'the desktop portal went away' };

  test.each([
    [
      'toggle mode: what to bind, and no Fn key',
      TOGGLE,
      ['Toggle mode', 'velmora --toggle-dictation', 'Fn key'],
    ],
    [
      'the desktop withdrew the shortcut: why, and what to bind',
      WITHDRAWN,
      ['did not keep the shortcut (the desktop portal went away)', 'velmora --toggle-dictation'],
    ],
    ['hold to talk without the Fn key (sway)', SWAY, ['Hold to talk', 'Fn key is not available']],
    ['hold to talk with the Fn key: nothing to say', FULL, []],
  ])('%s', async (_name, mode, texts) => {
    const { page } = await open({
      storage: { 'velmora:shortcut_banner_dismissed': '' },
      handlers: { get_shortcut_mode: mode },
    });
    const notice = page.locator('.shortcut-notice');
    await notice.waitFor();
    await page.getByText('You can change this anytime in Settings.').waitFor();
    await button(page, 'Change in Settings').click();
    const settings = dialog(page, 'Settings');
    await settings.waitFor();
    await page.getByText('Velmora v0.1.9').waitFor();
    const note = settings.getByRole('note');
    if (texts.length === 0) {
      expect(await note.count()).toBe(0);
      return;
    }
    for (const text of texts) await expect.poll(() => note.textContent()).toContain(text);
    await expectAccessible(page);
  });

  test('the shortcut notice says it too', async () => {
    const { page } = await open({
      storage: { 'velmora:shortcut_banner_dismissed': '' },
      handlers: { get_shortcut_mode: TOGGLE },
    });
    const note = page.locator('.shortcut-notice').getByRole('note');
    await expect.poll(() => note.textContent()).toContain('Bind velmora --toggle-dictation to a key');
    await expectAccessible(page);
  });

  test('withdrawn while the program runs: the dashboard and the open settings say so at once, and stop once it is back', async () => {
    const { page, bridge } = await open({ handlers: { get_shortcut_mode: FULL } });
    await openSettings(page);
    const settings = dialog(page, 'Settings');
    await page.getByText('Velmora v0.1.9').waitFor();
    expect(await settings.getByRole('note').count()).toBe(0);

    await bridge.fire('shortcut:mode', WITHDRAWN);
    await expect
      .poll(() => settings.getByRole('note').textContent())
      .toContain('did not keep the shortcut (the desktop portal went away)');
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    const notice = page.getByRole('alert').filter({ hasText: 'Shortcut stopped working' });
    await expect
      .poll(async () => (await notice.textContent())?.trim())
      .toBe(
        'Shortcut stopped working: the desktop portal went away.Until it is back, bind ' +
          'velmora --toggle-dictation to a key: press it once to start and again to stop.',
      );
    await expectAccessible(page);

    await bridge.fire('shortcut:mode', FULL);
    await notice.waitFor({ state: 'detached' });
    await openSettings(page);
    await page.getByText('Velmora v0.1.9').waitFor();
    expect(await dialog(page, 'Settings').getByRole('note').count()).toBe(0);
  });
});

describe('drop-down control', () => {
  test('a press outside closes only the list; a click on the backdrop closes the dialog', async () => {
    const { page } = await open();
    await openSettings(page);
    const trigger = field(page, 'Writing Style');
    await trigger.click();
    const list = page.getByRole('listbox', { name: 'Writing Style' });
    await list.waitFor();
    expect(await trigger.getAttribute('aria-expanded')).toBe('true');
    expect(await list.getByRole('option', { selected: true }).textContent()).toBe('Automatic');
    await expectAccessible(page);

    await page.getByText('Velmora v0.1.9').click(); // inside the dialog, outside the control
    await list.waitFor({ state: 'detached' });
    expect(await dialog(page, 'Settings').isVisible()).toBe(true);

    await trigger.click();
    await list.waitFor();
    await page.mouse.click(4, 4); // the backdrop
    await dialog(page, 'Settings').waitFor({ state: 'detached' });
  });

  test('looks: the list under the trigger, the chevron turned, indented options with the branch, a check on the chosen one', async () => {
    // A window tall enough for the whole list under the field.
    const { page } = await open({
      storage: { 'velmora:preferred_language': 'fy' },
      viewport: { width: 520, height: 1200 },
    });
    await openSettings(page);
    const trigger = field(page, 'Language');
    expect(await trigger.textContent()).toBe('Frysk');
    await trigger.click();
    const list = page.getByRole('listbox', { name: 'Language' });
    await list.waitFor();
    const geometry = await page.evaluate(async () => {
      const turning = document.querySelector('.dropdown.open .dropdown-chevron')!;
      await Promise.all(turning.getAnimations().map((a) => a.finished));
      const t = document.querySelector('[aria-label="Language"][role="combobox"]')!.getBoundingClientRect();
      const l = document.querySelector('[role="listbox"]')!.getBoundingClientRect();
      const chevron = getComputedStyle(document.querySelector('.dropdown.open .dropdown-chevron')!).transform;
      return {
        gap: Math.round(l.top - t.bottom),
        left: Math.round(l.left - t.left),
        wider: l.width >= t.width - 0.5,
        chevron,
      };
    });
    expect(geometry).toEqual({ gap: 4, left: 0, wider: true, chevron: 'matrix(-1, 0, 0, -1, 0, 0)' });
    const options = await list
      .getByRole('option')
      .evaluateAll((os) =>
        os.map((o) =>
          [
            o.textContent,
            o.querySelector('.dropdown-branch') ? 'branch' : '',
            o.querySelector('.dropdown-check') ? 'check' : '',
          ].join('|'),
        ),
      );
    expect(options).toEqual([
      'Auto-detect||',
      'English||',
      'Nederlands||',
      '─Twents|branch|',
      '─Frysk|branch|check',
      'Deutsch||',
      'Français||',
      'Español||',
      'Italiano||',
      'Português||',
    ]);
  });

  test('a value no option has shows the first option', async () => {
    const { page } = await open({ storage: { 'velmora:preferred_language': 'sv' } });
    await openSettings(page);
    expect(await field(page, 'Language').textContent()).toBe('Auto-detect');
  });

  test('works by keyboard: arrows move, Enter chooses, Escape closes the list before the dialog', async () => {
    const { page, data } = await open();
    await openSettings(page);
    const trigger = field(page, 'Writing Style');
    await trigger.focus();
    await page.keyboard.press('ArrowDown');
    const list = page.getByRole('listbox', { name: 'Writing Style' });
    await list.waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await page.locator(`#${await trigger.getAttribute('aria-activedescendant')}`).textContent()).toBe(
      'Informal',
    );
    await page.keyboard.press('Enter');
    await list.waitFor({ state: 'detached' });
    await data.waitFor('PUT', '/user/preferences');
    expect(await trigger.textContent()).toBe('Informal');
    expect(await trigger.evaluate((t) => t === document.activeElement)).toBe(true);

    await page.keyboard.press('Space');
    await list.waitFor();
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    expect(await dialog(page, 'Settings').isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await dialog(page, 'Settings').waitFor({ state: 'detached' });
    expect(await button(page, 'Settings').evaluate((b) => b === document.activeElement)).toBe(true);
  });
});

describe('dialogs the dashboard opens', () => {
  test("'Delete account' closes the settings and opens the deletion dialog", async () => {
    const { page } = await open();
    await openSettings(page);
    await button(page, 'Delete account').click();
    await dialog(page, 'Delete your account?').waitFor();
    expect(await dialog(page, 'Settings').count()).toBe(0);
  });

  test("the feedback strip and the tray's feedback request open the feedback dialog", async () => {
    const { page, bridge } = await open();
    await button(page, 'Send Feedback').click();
    const feedback = dialog(page, 'Send Feedback');
    await feedback.waitFor();
    await page.keyboard.press('Escape');
    await feedback.waitFor({ state: 'detached' });
    await bridge.fire('tray:feedback');
    await feedback.waitFor();
  });

  test("the shortcut notice's 'Change in Settings' opens the settings", async () => {
    const { page } = await open({ storage: { 'velmora:shortcut_banner_dismissed': '' } });
    await button(page, 'Change in Settings').click();
    await dialog(page, 'Settings').waitFor();
  });
});
