// The dashboard with the fake bridge and a stand-in for the user-data API: header, recent
// transcriptions, status line, and the loading placeholder.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { animationsSettled, pageSession } from '../support/harness';
import { expectScreenshot } from '../support/screenshots';
import { gate } from './flow';
import { dashboardOpener, expectAccessible, QUIET, record } from './dashboard-kit';

const origin = inject('pagesServiceOrigin');
const session = pageSession();

const open = dashboardOpener(session, origin);

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const rowTexts = (page: Page) => page.locator('.recent-text').allTextContents();

describe('header', () => {
  test.each([
    [true, 'Sign up free', 'Sign out'],
    [false, 'Sign out', 'Sign up free'],
  ])('guest %s shows %s and not %s', async (guest, shown, absent) => {
    const { page } = await open({ data: { guest } });
    await button(page, shown).waitFor();
    expect(await button(page, absent).count()).toBe(0);
    await expectAccessible(page);
  });

  test("the header's buttons: web app in the browser, sign-up and sign-out through the controller", async () => {
    const { page, bridge } = await open({ data: { guest: true } });
    await button(page, 'Open Web App').click();
    expect((await bridge.waitForCall('plugin:opener|open_url')).args).toEqual({ url: `${origin}/dashboard` });
    await button(page, 'Sign up free').click();
    await page.getByRole('button', { name: 'Sign up', exact: true }).waitFor();
  });
});

describe('recent transcriptions', () => {
  test('rows: text fallbacks, status chips and processing time', async () => {
    const rows = [
      record('a', { processingMs: 1234 }),
      record('b', { polishedText: undefined, status: 'TIMEOUT', processingMs: 30000 }),
      record('c', { polishedText: '', rawTranscript: '', status: 'FAILED', processingMs: 50 }),
      record('d', { status: undefined, processingMs: undefined }),
      { id: 'e', polished_text: 'Snake case', created_at: '2026-12-15T23:59:00Z', processing_ms: 999 },
    ];
    const { page } = await open({ data: { rows } });
    await page.locator('.recent-row').nth(4).waitFor();
    expect(await rowTexts(page)).toEqual(['Text a', 'raw b', '—', 'Text d', 'Snake case']);
    const chips = await page.locator('.recent-row').evaluateAll((lis) =>
      lis.map((li) => {
        const chip = li.querySelector('.chip');
        if (!chip) return null;
        const icon = chip.querySelector('svg')!;
        return {
          icon: icon
            .getAttribute('class')!
            .split(' ')
            .find((c) => c.startsWith('chip-')),
          color: getComputedStyle(icon).color,
          text: chip.textContent,
        };
      }),
    );
    const css = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      const probe = document.createElement('span');
      document.body.append(probe);
      const rgb = (v: string) => ((probe.style.color = s.getPropertyValue(v)), getComputedStyle(probe).color);
      const out = { success: rgb('--success'), muted: rgb('--text-muted'), danger: rgb('--danger') };
      probe.remove();
      return out;
    });
    expect(chips).toEqual([
      { icon: 'chip-ok', color: css.success, text: 'Completed 1.2s' },
      { icon: 'chip-timeout', color: css.muted, text: 'Timed out 30.0s' },
      { icon: 'chip-failed', color: css.danger, text: 'Failed 0.1s' },
      null,
      { icon: 'chip-ok', color: css.success, text: 'Completed 1.0s' },
    ]);
    // Hours and minutes in the user's locale.
    const expected = await page.evaluate(() =>
      ['2026-12-15T09:05:00Z', '2026-12-15T23:59:00Z'].map((t) =>
        new Date(t).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }),
      ),
    );
    const times = await page.locator('.recent-time').allTextContents();
    expect([times[0], times[4]]).toEqual(expected);
    expect(
      await page
        .locator('.recent-row')
        .nth(2)
        .getByRole('button', { name: 'Copy to clipboard' })
        .isDisabled(),
    ).toBe(true);
    await expectAccessible(page);
  });

  test('placeholders while loading, then the empty text', async () => {
    const held = gate();
    const { page, data } = await open({
      listLoaded: false,
      data: {
        reply: async (r) =>
          r.path.startsWith('/transcriptions') ? (await held.promise, undefined) : undefined,
      },
    });
    await page.locator('.recent-placeholders').waitFor();
    expect(await page.locator('.recent-placeholders .recent-row').count()).toBe(3);
    held.open();
    await page.getByText('No transcriptions yet. Use your shortcut to dictate!').waitFor();
    expect(data.seen.filter((r) => r.path === '/transcriptions?limit=5').map((r) => r.authorization)).toEqual(
      ['Bearer tok'],
    );
  });

  test('every finished dictation reloads the list; a failed reload keeps the rows', async () => {
    const { page, bridge, data } = await open({ data: { rows: [record('one')] } });
    await page.locator('.recent-text', { hasText: 'Text one' }).waitFor();

    data.rows = [record('two'), record('one')];
    await bridge.fire('transcribe:done', { polishedText: 'Text two' });
    await page.locator('.recent-text', { hasText: 'Text two' }).waitFor();
    expect(await rowTexts(page)).toEqual(['Text two', 'Text one']);

    // Each failure is logged once handled; by then a wrongly emptied list would show.
    for (const failure of [
      { status: 500, body: { message: 'boom' } },
      'offline' as const,
      { status: 200, body: {} },
    ]) {
      data.reply = (r) => (r.path.startsWith('/transcriptions') ? failure : undefined);
      const logged = page.waitForEvent('console', (m) =>
        /^(Failed to fetch transcriptions|Transcriptions answer without a list)/.test(m.text()),
      );
      await bridge.fire('transcribe:done', { polishedText: 'x' });
      await logged;
      expect(await rowTexts(page)).toEqual(['Text two', 'Text one']);
    }
  });

  test('copy writes the text and shows the double check for 2000 ms', async () => {
    const { page } = await open({
      data: { rows: [record('a'), record('b', { polishedText: '', rawTranscript: 'only raw' })] },
    });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const copyB = page.locator('.recent-row').nth(1).getByRole('button', { name: 'Copy to clipboard' });
    await copyB.click();
    await page.locator('.recent-copy.copied').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('only raw');
    expect(await page.locator('.recent-row').nth(1).locator('.recent-copy.copied').count()).toBe(1);
    expect(await copyB.evaluate((b) => b === document.activeElement)).toBe(false);
    await page.clock.runFor(1900);
    expect(await page.locator('.recent-copy.copied').count()).toBe(1);
    await page.clock.runFor(200);
    await page.locator('.recent-copy.copied').waitFor({ state: 'detached' });
  });

  test('a copy the page may not make says so under its row, and the button stays as it was', async () => {
    const { page } = await open({
      data: { rows: [record('a'), record('b')] },
      // As the real program's engine answers without the permission.
      initScript: `Object.defineProperty(Navigator.prototype, 'clipboard', {
        get: () => ({ writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) }),
      });`,
    });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const failures: string[] = [];
    page.on('console', (m) => m.type() === 'error' && failures.push(m.text()));
    await page.locator('.recent-row').nth(1).getByRole('button', { name: 'Copy to clipboard' }).click();
    const alert = page.locator('.recent-row').nth(1).getByRole('alert');
    await expect(alert.textContent()).resolves.toBe('Could not copy the text to the clipboard.');
    expect(await page.locator('.recent-copy.copied').count()).toBe(0);
    expect(failures.some((f) => f.startsWith('Failed to copy text:'))).toBe(true);
    await page.clock.runFor(5100);
    await alert.waitFor({ state: 'detached' });
  });

  test("'View full history' opens the web app", async () => {
    const { page, bridge } = await open();
    await button(page, 'View full history').click();
    expect((await bridge.waitForCall('plugin:opener|open_url')).args).toEqual({ url: `${origin}/dashboard` });
  });
});

describe('status line', () => {
  // A dialog holds the focus while it is open, so it sits above the status line; once it closes the
  // banner is on top and within reach of the keyboard.
  test.each([
    ['the settings dialog', 'Settings', QUIET],
    ['the shortcut notice', 'Your current shortcut is', { 'velmora:shortcut_banner_dismissed': '' }],
  ])('a status set while %s is open stays under it', async (_, name, storage) => {
    const { page, bridge } = await open({ storage });
    if (name === 'Settings') await button(page, 'Settings').click();
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor({ timeout: 5000 });
    await animationsSettled(page);
    await bridge.fire('transcribe:stt_done', 'hello there');
    await page.locator('.status-banner').waitFor({ timeout: 5000 });
    await animationsSettled(page);
    const topmost = (selector: string) =>
      page.evaluate((sel) => {
        const r = document.querySelector(sel)!.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return hit !== null && hit.closest(sel) !== null;
      }, selector);
    expect(await topmost('[role="dialog"]')).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null)).toBe(true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached', timeout: 5000 });
    expect(await topmost('.status-banner')).toBe(true);
    // From the control the focus came back to, Tab reaches the banner; Enter dismisses it.
    const focused = () =>
      page.evaluate(
        () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.className,
      );
    const seen = [await focused()];
    while (seen[seen.length - 1] !== 'status-banner' && seen.length < 6) {
      await page.keyboard.press('Tab');
      seen.push(await focused());
    }
    expect(seen.join(' > ')).toContain('status-banner');
    await page.keyboard.press('Enter');
    await page.locator('.status-banner').waitFor({ state: 'detached' });
  });

  test('a click on the banner dismisses it; a click on the backdrop does nothing', async () => {
    const { page, bridge } = await open();
    await bridge.fire('transcribe:stt_done', 'hello there');
    const banner = page.locator('.status-banner');
    await expect(banner.textContent()).resolves.toBe('Recognized: "hello there"');
    await page.mouse.click(10, 10); // the backdrop, over the header
    expect(await banner.isVisible()).toBe(true);
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([]);
    await expectAccessible(page);
    await banner.click();
    await banner.waitFor({ state: 'detached' });
  });
});
