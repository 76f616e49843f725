// The shortcut pieces of the dashboard in Chromium with the fake bridge: the settings dialog's
// shortcut editor (key sequences → shown caps and the shortcut a save stores), key caps on macOS
// and elsewhere, and the default-shortcut notice, which stays dismissed across a reload.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { animationsSettled, pageSession, type FakeBridge } from '../support/harness';
import { expectScreenshot } from '../support/screenshots';
import { dashboardOpener, expectAccessible, type DashboardOptions } from './dashboard-kit';

const origin = inject('pagesServiceOrigin');
const session = pageSession();

const DEFAULT = 'CommandOrControl+Shift+Space';

const open = dashboardOpener(session, origin);

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const box = (page: Page) => page.locator('.shortcut-box');
const field = (page: Page) => page.getByRole('textbox', { name: 'New shortcut' });
const save = (page: Page) => button(page, 'Save shortcut');
const caps = (page: Page, scope: string) => page.locator(`${scope} .key-cap`).allInnerTexts();
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

async function openSettings(page: Page) {
  await button(page, 'Settings').click();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  // Clicked while the dialog still scales in, a control can look out of view and the click scrolls
  // the dialog's body first; let the opening finish so every run starts from the same place.
  await animationsSettled(page);
}

async function startCapture(page: Page, bridge: FakeBridge) {
  const before = bridge.callsOf('start_shortcut_capture').length;
  await box(page).click();
  await field(page).waitFor();
  await expect.poll(() => bridge.callsOf('start_shortcut_capture').length).toBe(before + 1);
}

/** Presses the save button without releasing it: the save acts on the press. */
async function pressSave(page: Page) {
  const b = await save(page).boundingBox();
  await page.mouse.move(b!.x + b!.width / 2, b!.y + b!.height / 2);
  await page.mouse.down();
}

type Step = ['down' | 'up' | 'press', string] | ['fn'];

async function play(page: Page, bridge: FakeBridge, steps: Step[]) {
  for (const step of steps) {
    if (step[0] === 'fn') await bridge.fire('shortcut-capture:fn');
    else await page.keyboard[step[0]](step[1]);
  }
}

describe('capture', () => {
  // Platform, key sequence, caps shown afterwards, and the shortcut a save then stores (null: the
  // save button stays disabled).
  const cases: [string, boolean, Step[], string[], string | null][] = [
    [
      'Command+Shift held',
      true,
      [
        ['down', 'Meta'],
        ['down', 'Shift'],
      ],
      ['⌘', '⇧'],
      null,
    ],
    [
      'Command+Shift+K',
      true,
      [
        ['down', 'Meta'],
        ['down', 'Shift'],
        ['press', 'KeyK'],
      ],
      ['⌘', '⇧', 'K'],
      'CommandOrControl+Shift+K',
    ],
    [
      'releasing after K keeps it',
      true,
      [
        ['down', 'Meta'],
        ['down', 'Shift'],
        ['press', 'KeyK'],
        ['up', 'Shift'],
        ['up', 'Meta'],
      ],
      ['⌘', '⇧', 'K'],
      'CommandOrControl+Shift+K',
    ],
    [
      'releasing before a key drops the cap',
      true,
      [
        ['down', 'Meta'],
        ['down', 'Shift'],
        ['up', 'Shift'],
      ],
      ['⌘'],
      null,
    ],
    [
      'Control counts as Command on macOS',
      true,
      [
        ['down', 'Control'],
        ['press', 'KeyJ'],
      ],
      ['⌘', 'J'],
      'CommandOrControl+J',
    ],
    [
      'Ctrl+Alt+K elsewhere',
      false,
      [
        ['down', 'Control'],
        ['down', 'Alt'],
        ['press', 'KeyK'],
      ],
      ['Ctrl', 'Alt', 'K'],
      'CommandOrControl+Alt+K',
    ],
    [
      'Shift+Alt+Space in token order',
      false,
      [
        ['down', 'Alt'],
        ['down', 'Shift'],
        ['press', 'Space'],
      ],
      ['⇧', 'Alt', '␣'],
      'Shift+Alt+Space',
    ],
    ['K alone is ignored', false, [['press', 'KeyK']], [], null],
    ['F5 alone', false, [['press', 'F5']], ['F5'], 'F5'],
    [
      'Shift+1 gives ! which is not accepted',
      false,
      [
        ['down', 'Shift'],
        ['press', 'Digit1'],
      ],
      ['⇧'],
      null,
    ],
    [
      'a later key replaces the earlier one',
      false,
      [
        ['down', 'Control'],
        ['press', 'KeyA'],
        ['press', 'KeyB'],
      ],
      ['Ctrl', 'B'],
      'CommandOrControl+B',
    ],
    ['the Fn key on macOS', true, [['fn']], ['fn'], 'fn'],
    ['the Fn key elsewhere', false, [['fn']], ['Fn'], 'fn'],
  ];

  test.each(cases)('%s', async (_name, mac, steps, shown, pending) => {
    const { page, bridge } = await open({ mac });
    await openSettings(page);
    await startCapture(page, bridge);
    expect(await page.locator('.shortcut-placeholder').innerText()).toBe('Press...');
    await play(page, bridge, steps);
    await expect.poll(() => caps(page, '.shortcut-capture')).toEqual(shown);
    expect(await page.locator('.shortcut-placeholder').count()).toBe(shown.length ? 0 : 1);
    expect(await save(page).isDisabled()).toBe(pending === null);
    if (pending === null) return;
    for (const key of ['Meta', 'Control', 'Shift', 'Alt']) await page.keyboard.up(key);
    const stops = bridge.callsOf('stop_shortcut_capture').length;
    await pressSave(page);
    await expect.poll(() => stored(page, 'velmora:shortcut')).toBe(pending);
    await box(page).waitFor();
    await expect.poll(() => bridge.callsOf('stop_shortcut_capture').length).toBe(stops + 1);
    await page.mouse.up();
  });

  test('every named key, with Control', async () => {
    const { page, bridge } = await open();
    await openSettings(page);
    const keys: [string, string][] = [
      ['Enter', 'Enter'],
      ['Tab', 'Tab'],
      ['Backspace', 'Backspace'],
      ['Delete', 'Delete'],
      ['ArrowUp', 'Up'],
      ['ArrowDown', 'Down'],
      ['ArrowLeft', 'Left'],
      ['ArrowRight', 'Right'],
      ['Semicolon', 'Semicolon'],
      ['Equal', 'Equal'],
      ['Comma', 'Comma'],
      ['Minus', 'Minus'],
      ['Period', 'Period'],
      ['Slash', 'Slash'],
      ['Backquote', 'Backquote'],
      ['BracketLeft', 'BracketLeft'],
      ['Backslash', 'Backslash'],
      ['BracketRight', 'BracketRight'],
      ['Quote', 'Quote'],
      ['Digit7', '7'],
      ['F12', 'F12'],
    ];
    for (const [key, name] of keys) {
      await startCapture(page, bridge);
      await page.keyboard.press(`Control+${key}`);
      await expect.poll(() => caps(page, '.shortcut-capture')).toEqual(['Ctrl', name]);
      await pressSave(page);
      await expect.poll(() => stored(page, 'velmora:shortcut')).toBe(`CommandOrControl+${name}`);
      await page.mouse.up();
      expect(await caps(page, '.shortcut-box')).toEqual(['Ctrl', name]);
    }
  }, 120_000);

  test('Escape ends the capture without a change, keeps the dialog open and gives the focus back to the box', async () => {
    const { page, bridge } = await open();
    await openSettings(page);
    await startCapture(page, bridge);
    await page.keyboard.press('Control+KeyK');
    await page.keyboard.press('Escape');
    await box(page).waitFor();
    expect(await caps(page, '.shortcut-box')).toEqual(['Ctrl', '⇧', '␣']);
    expect(await stored(page, 'velmora:shortcut')).toBeNull();
    expect(bridge.callsOf('stop_shortcut_capture')).toHaveLength(1);
    expect(await page.getByRole('dialog', { name: 'Settings' }).isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.classList.contains('shortcut-box'))).toBe(true);
    // The Fn listener went with the capture: a later Fn press changes nothing.
    await bridge.fire('shortcut-capture:fn');
    await box(page).click();
    await field(page).waitFor();
    expect(await page.locator('.shortcut-placeholder').count()).toBe(1);
  });

  test('the save registers the new combination in place of the old one', async () => {
    const { page, bridge } = await open();
    await openSettings(page);
    await startCapture(page, bridge);
    const registrations = bridge.callsOf('plugin:global-shortcut|register').length;
    await page.keyboard.press('Control+Alt+KeyK');
    // A key press on the save button is as good as the mouse: Tab alone moves there.
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(
      'Save shortcut',
    );
    expect(await save(page).getAttribute('title')).toBe('Save shortcut');
    await page.keyboard.press('Enter');
    await bridge.waitForCall(
      'plugin:global-shortcut|register',
      (a) => a.shortcut === 'CommandOrControl+Alt+K',
    );
    expect(bridge.callsOf('plugin:global-shortcut|register')).toHaveLength(registrations + 1);
    expect(bridge.callsOf('plugin:global-shortcut|unregister_all').length).toBeGreaterThan(0);
    await box(page).waitFor();
    expect(await caps(page, '.shortcut-box')).toEqual(['Ctrl', 'Alt', 'K']);
  });

  // However the dialog closes, the back end's capture mode ends with it (with the Fn shortcut it
  // swallows the Fn key), and a later opening starts from the shortcut as it is.
  test.each([
    ['its ×', (page: Page) => button(page, 'Close').click()],
    // The capture field keeps Escape for itself; from the save button it closes the dialog.
    ['Escape', (page: Page) => page.keyboard.press('Tab').then(() => page.keyboard.press('Escape'))],
    ['the backdrop', (page: Page) => page.mouse.click(5, 5)],
    ['Delete account', (page: Page) => button(page, 'Delete account').click()],
  ])('closing the dialog by %s ends the capture', async (how, close) => {
    const { page, bridge } = await open({
      handlers: {
        // A failing start changes nothing of this.
        start_shortcut_capture: () => {
          throw 'tap unavailable';
        },
      },
    });
    await openSettings(page);
    await startCapture(page, bridge);
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyL');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await save(page).waitFor();
    await close(page);
    await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
    await expect.poll(() => bridge.callsOf('stop_shortcut_capture').length).toBe(1);
    if (how === 'Delete account') {
      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name: 'Delete your account?' }).waitFor({ state: 'detached' });
    }
    // The Fn listener went too.
    await bridge.fire('shortcut-capture:fn');
    await openSettings(page);
    await box(page).waitFor();
    expect(await caps(page, '.shortcut-box')).toEqual(['Ctrl', '⇧', '␣']);
    expect(await stored(page, 'velmora:shortcut')).toBeNull();
    await startCapture(page, bridge);
    expect(await page.locator('.shortcut-placeholder').count()).toBe(1);
    expect(bridge.callsOf('stop_shortcut_capture')).toHaveLength(1);
  });
});

describe('key caps', () => {
  test.each([
    [true, DEFAULT, ['⌘', '⇧', '␣']],
    [false, DEFAULT, ['Ctrl', '⇧', '␣']],
    [true, 'CommandOrControl+Alt+F5', ['⌘', '⌥', 'F5']],
    [false, 'CommandOrControl+Alt+F5', ['Ctrl', 'Alt', 'F5']],
    [true, 'fn', ['fn']],
    [false, 'fn', ['Fn']],
  ])('macOS %s: %s', async (mac, shortcut, shown) => {
    // The Fn shortcut is reached by capturing the Fn key (a start with it registers no combination).
    const fn = shortcut === 'fn';
    const { page, bridge } = await open({ mac, storage: fn ? {} : { 'velmora:shortcut': shortcut } });
    await openSettings(page);
    if (fn) {
      await startCapture(page, bridge);
      await bridge.fire('shortcut-capture:fn');
      await expect.poll(() => save(page).isEnabled()).toBe(true);
      await pressSave(page);
      await box(page).waitFor();
    }
    expect(await caps(page, '.shortcut-box')).toEqual(shown);
  });

  test("a cap's box", async () => {
    const { page } = await open();
    await openSettings(page);
    const look = await page
      .locator('.shortcut-box .key-cap')
      .first()
      .evaluate((e) => {
        // Layout sizes, not the drawn ones: the dialog is still scaling up as it opens.
        const s = getComputedStyle(e);
        const cap = e as HTMLElement;
        const next = e.nextElementSibling as HTMLElement;
        return {
          atLeast32: cap.offsetWidth >= 32 && cap.offsetHeight >= 32,
          padding: [s.paddingLeft, s.paddingRight],
          border: [s.borderTopWidth, s.borderTopStyle],
          radius: s.borderTopLeftRadius,
          font: [s.fontSize, s.fontWeight],
          shadow: s.boxShadow,
          gap: [getComputedStyle(cap.parentElement!).columnGap, next.tagName],
          background:
            s.backgroundColor === getComputedStyle(document.querySelector('.container')!).backgroundColor,
        };
      });
    expect(look).toEqual({
      atLeast32: true,
      padding: ['8px', '8px'],
      border: ['1px', 'solid'],
      radius: '6px',
      font: ['14px', '600'],
      shadow: 'rgb(217, 210, 200) 0px 1px 0px 0px',
      gap: ['4px', 'KBD'],
      background: true,
    });
  });
});

describe('shortcut notice', () => {
  const notice = (page: Page) => page.getByRole('dialog', { name: 'Your current shortcut is' });

  test.each([
    ['Got it', false],
    ['Change in Settings', true],
  ])('%s closes it for good, also after a reload', async (choice, settings) => {
    const { page } = await open({ storage: { 'velmora:shortcut_banner_dismissed': '' } });
    await notice(page).waitFor();
    const lines = (await notice(page).innerText()).split('\n').filter(Boolean);
    expect(lines).toEqual([
      'Your current shortcut is',
      'Ctrl',
      '⇧',
      '␣',
      'You can change this anytime in Settings.',
      'Change in Settings',
      'Got it',
    ]);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Change in Settings');
    // A click outside does nothing.
    await page.mouse.click(5, 5);
    expect(await notice(page).isVisible()).toBe(true);
    await button(page, choice).click();
    await notice(page).waitFor({ state: 'detached' });
    expect(await page.getByRole('dialog', { name: 'Settings' }).isVisible()).toBe(settings);
    expect(await stored(page, 'velmora:shortcut_banner_dismissed')).toBe('true');
    await page.reload();
    await page.locator('.dashboard:not(.loading-screen)').waitFor();
    await session.opened!.bridge.waitForCall('plugin:global-shortcut|register');
    expect(await notice(page).count()).toBe(0);
  });

  // The notice that opened the dialog is gone by then: the focus goes to the header's Settings
  // button rather than the page's body, where Tab would start again from the top.
  test.each([
    ['its ×', (page: Page) => button(page, 'Close').click()],
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
    ['the backdrop', (page: Page) => page.mouse.click(5, 5)],
  ])("after 'Change in Settings', closing the dialog by %s puts the focus on Settings", async (_, close) => {
    const { page } = await open({ storage: { 'velmora:shortcut_banner_dismissed': '' } });
    await notice(page).waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await animationsSettled(page);
    await close(page);
    await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Settings');
  });

  test('Escape means Got it; Tab stays inside', async () => {
    const { page } = await open({ storage: { 'velmora:shortcut_banner_dismissed': '' } });
    await notice(page).waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Change in Settings');
    await page.keyboard.press('Escape');
    await notice(page).waitFor({ state: 'detached' });
    expect(await stored(page, 'velmora:shortcut_banner_dismissed')).toBe('true');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Settings');
  });

  test('not shown with another shortcut', async () => {
    const { page } = await open({
      storage: { 'velmora:shortcut_banner_dismissed': '', 'velmora:shortcut': 'CommandOrControl+Shift+K' },
    });
    expect(await notice(page).count()).toBe(0);
  });
});

describe('against reference images, and accessible', () => {
  type Shot = [string, Partial<DashboardOptions>, (page: Page, bridge: FakeBridge) => Promise<void>];
  const shots: Shot[] = [
    [
      'shortcut-notice',
      { storage: { 'velmora:shortcut_banner_dismissed': '' } },
      async (page) => void (await page.getByRole('dialog').waitFor()),
    ],
    [
      'shortcut-editor-rest',
      {},
      async (page) => {
        await openSettings(page);
        await box(page).focus();
      },
    ],
    [
      'shortcut-editor-empty',
      {},
      async (page, bridge) => {
        await openSettings(page);
        await startCapture(page, bridge);
      },
    ],
    [
      'shortcut-editor-pending',
      { mac: true },
      async (page, bridge) => {
        await openSettings(page);
        await startCapture(page, bridge);
        await page.keyboard.down('Meta');
        await page.keyboard.down('Shift');
        await page.keyboard.press('KeyK');
      },
    ],
  ];
  for (const scheme of ['light', 'dark'] as const) {
    test.each(shots)(`%s, ${scheme}`, async (name, options, reach) => {
      const { page, bridge } = await open({ ...options, colorScheme: scheme });
      await reach(page, bridge);
      await expectScreenshot(page, `${name}-${scheme}`);
      await expectAccessible(page);
    });
  }
});
