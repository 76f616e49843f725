// The main window's look: palette columns, text selection, disabled buttons, and each sign-in
// screen in both columns against reference images.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { pageSession, openPage, type Opened } from '../support/harness';
import { expectScreenshot } from '../support/screenshots';
import { expectAccessible } from '../support/axe';
import { NOT_FRESH, button, goTo, refuseGuest, stubAccount, type Mode } from './flow';

const origin = inject('pagesServiceOrigin');

const session = pageSession();

async function open(colorScheme: 'light' | 'dark' = 'light') {
  session.opened = await openPage(session.browser, 'about:blank', { colorScheme, storage: NOT_FRESH });
  await stubAccount(session.opened.page, origin);
  await refuseGuest(session.opened.page);
  await session.opened.page.goto(session.site.url('index.html'));
  await session.opened.page.getByRole('heading', { name: 'Velmora' }).waitFor();
  return session.opened;
}

const LIGHT = { bg: '#f8f6f3', text: '#3d3530', primary: '#f97316', danger: '#e23a3a' };
const DARK = { bg: '#1a120e', text: '#eae3de', primary: '#fb923c', danger: '#f87171' };
const LIGHT_MORE = { bg: '#f8f6f3', text: '#241e1a', primary: '#a33a0b', danger: '#b42318' };
const DARK_MORE = { bg: '#1a120e', text: '#ffffff', primary: '#fdba74', danger: '#fca5a5' };

const palette = (page: Page) =>
  page.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    const v = (n: string) => css.getPropertyValue(n).trim();
    return { bg: v('--bg'), text: v('--text'), primary: v('--primary'), danger: v('--danger') };
  });

describe('palette', () => {
  test.each([
    ['light', null, null, LIGHT],
    ['dark', null, null, DARK],
    ['dark', 'light', null, LIGHT],
    ['light', 'dark', null, DARK],
    ['dark', 'dark', null, DARK],
    ['light', null, 'more', LIGHT_MORE],
    ['dark', null, 'more', DARK_MORE],
    ['dark', 'light', 'more', LIGHT_MORE],
    ['light', 'dark', 'more', DARK_MORE],
    ['light', null, 'standard', LIGHT],
  ] as const)('system %s, data-theme %s, data-contrast %s', async (system, theme, contrast, expected) => {
    const { page } = await open(system);
    await page.evaluate(
      ([t, c]) => {
        if (t) document.documentElement.setAttribute('data-theme', t);
        if (c) document.documentElement.setAttribute('data-contrast', c);
      },
      [theme, contrast] as const,
    );
    expect(await palette(page)).toEqual(expected);
  });

  test('switching data-theme recolours the open screen at once', async () => {
    const { page } = await open('dark');
    const screenBg = () =>
      page.evaluate(() => getComputedStyle(document.querySelector('.container')!).backgroundColor);
    expect(await screenBg()).toBe('rgb(26, 18, 14)');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    expect(await screenBg()).toBe('rgb(248, 246, 243)');
    // Behind the screens the page keeps its before-first-screen dark.
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(
      'rgb(10, 10, 10)',
    );
  });
});

describe('behaviour of the blocks', () => {
  test('text can be selected in fields only', async () => {
    const { page } = await open();
    await page.getByText('European Voice Dictation').dblclick();
    expect(await page.evaluate(() => String(window.getSelection()))).toBe('');
    await goTo(page, 'signup');
    const name = page.getByLabel('Full name');
    await name.fill('Ada Lovelace');
    await name.dblclick();
    await page.keyboard.press('Control+A');
    expect(await name.evaluate((e: HTMLInputElement) => [e.selectionStart, e.selectionEnd])).toEqual([0, 12]);
    expect(await page.evaluate(() => String(window.getSelection()))).toBe('Ada Lovelace');
  });

  test('a disabled primary button is at half opacity and ignores clicks', async () => {
    const { page, bridge } = await open();
    await goTo(page, 'signup-otp');
    const verify = button(page, 'Verify');
    expect(await verify.evaluate((e) => getComputedStyle(e).opacity)).toBe('0.5');
    await verify.click({ force: true });
    await page.getByLabel('Verification code').fill('1');
    expect(await page.locator('.error').count()).toBe(0);
    expect(bridge.callsOf('set_api_url')).toEqual([]);
    expect(await verify.isDisabled()).toBe(true);
  });
});

describe('screens against reference images, and accessible', () => {
  const screens: Mode[] = ['login', 'signup', 'signup-otp', 'forgot', 'forgot-reset'];
  for (const scheme of ['light', 'dark'] as const) {
    test.each(screens)(`%s, ${scheme}`, async (mode) => {
      const { page } = await open(scheme);
      await goTo(page, mode);
      await expectScreenshot(page, `${mode}-${scheme}`);
      await expectAccessible(page);
    });
  }

  // A pair of the screen's own making (the subtitle dimmed to half) is no palette pair: it fails in
  // the standard palette, although the higher-contrast palette, which dims nothing, hides it.
  test('a contrast fault of the screen fails the check', async () => {
    const { page } = await open();
    await page.addStyleTag({ content: '.subtitle { opacity: var(--dim-opacity); }' });
    await expect(expectAccessible(page)).rejects.toThrow(/"color-contrast"/);
  });
});
