// The dashboard's look against reference images, in both palette columns: empty, five rows, a
// guest, the settings dialog with an open drop-down, the status banner and the loading placeholder;
// and its layout in a small window.
import { describe, expect, inject, test } from 'vitest';
import { animationsSettled, openPage, pageSession } from '../support/harness';
import { expectScreenshot } from '../support/screenshots';
import { expectAccessible, dashboardOpener, QUIET, record, signedIn, stubData } from './dashboard-kit';

const origin = inject('pagesServiceOrigin');
const session = pageSession();

const open = dashboardOpener(session, origin);

const FIVE = [
  record('1', {
    polishedText: "Let's meet on Thursday at ten to go over the quarterly numbers.",
    createdAt: '2026-12-15T16:42:00Z',
    processingMs: 1234,
  }),
  record('2', {
    polishedText:
      'Please send the signed contract back before Friday, and copy the legal team so they can file it. If anything is unclear, call me on my mobile any time this week.',
    createdAt: '2026-12-15T15:10:00Z',
    processingMs: 2480,
  }),
  record('3', {
    polishedText: undefined,
    rawTranscript: 'uh so the the demo went fine',
    status: 'TIMEOUT',
    createdAt: '2026-12-15T13:05:00Z',
    processingMs: 30000,
  }),
  record('4', {
    polishedText: '',
    rawTranscript: '',
    status: 'FAILED',
    createdAt: '2026-12-15T11:58:00Z',
    processingMs: 410,
  }),
  record('5', {
    polishedText: 'Groceries: oat milk, lemons, basil.',
    createdAt: '2026-12-15T09:01:00Z',
    processingMs: undefined,
  }),
];

describe('against reference images', () => {
  for (const scheme of ['light', 'dark'] as const) {
    test(`empty, ${scheme}`, async () => {
      const { page } = await open({ colorScheme: scheme });
      await page.getByText('No transcriptions yet. Use your shortcut to dictate!').waitFor();
      await expectScreenshot(page, `dashboard-empty-${scheme}`);
    });

    test(`five rows, ${scheme}`, async () => {
      const { page } = await open({ colorScheme: scheme, data: { rows: FIVE } });
      await expectScreenshot(page, `dashboard-rows-${scheme}`);
      await expectAccessible(page);
    });

    test(`guest, ${scheme}`, async () => {
      const { page } = await open({ colorScheme: scheme, data: { guest: true, rows: FIVE.slice(0, 2) } });
      await page.getByRole('button', { name: 'Sign up free' }).waitFor();
      await expectScreenshot(page, `dashboard-guest-${scheme}`);
    });

    test(`settings with an open drop-down, ${scheme}`, async () => {
      const { page } = await open({
        colorScheme: scheme,
        storage: { ...QUIET, 'velmora:enhancement_level': 'HEAVY' },
      });
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByText('Velmora v0.1.9').waitFor();
      // Clicked while the dialog still scales in, the trigger can look out of view and the click
      // scrolls the dialog's body first; let the opening settle so every run looks the same.
      await animationsSettled(page);
      await page.getByRole('combobox', { name: 'Enhancement' }).click();
      await page.getByRole('listbox', { name: 'Enhancement' }).waitFor();
      await animationsSettled(page);
      await expectScreenshot(page, `settings-dropdown-${scheme}`);
    });

    test(`status banner, ${scheme}`, async () => {
      const { page, bridge } = await open({ colorScheme: scheme, data: { rows: FIVE.slice(0, 3) } });
      await bridge.fire('transcribe:stt_done', 'send the contract back before Friday');
      await page.locator('.status-banner').waitFor();
      await animationsSettled(page);
      await expectScreenshot(page, `status-banner-${scheme}`);
    });

    test(`loading placeholder, ${scheme}`, async () => {
      // The stored token never comes, so the session restore holds the loading screen.
      session.opened = await openPage(session.browser, 'about:blank', {
        colorScheme: scheme,
        handlers: { ...signedIn(), get_stored_token: () => new Promise(() => undefined) },
      });
      const { page } = session.opened;
      await stubData(page, origin);
      await page.goto(session.site.url('index.html'));
      await page.locator('.loading-screen').waitFor();
      expect(await page.getByRole('button', { name: 'Settings' }).isDisabled()).toBe(true);
      await expectScreenshot(page, `loading-${scheme}`);
      await expectAccessible(page);
    });
  }
});

describe('small window', () => {
  test('the content scrolls between the fixed header and footer; the settings body scrolls', async () => {
    const { page } = await open({ viewport: { width: 400, height: 520 }, data: { rows: FIVE } });
    const layout = await page.evaluate(() => {
      const content = document.querySelector('.dash-content')!;
      const footer = document.querySelector('.dash-bottom .footer')!.getBoundingClientRect();
      return {
        scrolls: content.scrollHeight > content.clientHeight,
        footerInside: footer.bottom <= window.innerHeight,
      };
    });
    expect(layout).toEqual({ scrolls: true, footerInside: true });
    await page.getByRole('button', { name: 'View full history' }).click(); // reachable by scrolling
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const deleteButton = page.getByRole('button', { name: 'Delete account' });
    await deleteButton.scrollIntoViewIfNeeded();
    expect(await deleteButton.isVisible()).toBe(true);
    const box = await page.locator('.modal').boundingBox();
    expect(box!.y).toBeGreaterThanOrEqual(0);
    expect(box!.y + box!.height).toBeLessThanOrEqual(520);
  });
});
