// The failed-dictations list on the dashboard: kept recordings with when and how long, Retry and
// Discard by keyboard, what a screen reader hears, the empty and full states, with axe.
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { pageSession } from '../support/harness';
import { expectAccessible, openDashboard, QUIET, type DashboardOptions } from './dashboard-kit';

const origin = inject('pagesServiceOrigin');
const session = pageSession();

const at = (h: number, m: number) => Date.UTC(2026, 11, 15, h, m);
const kept = (id: string, createdMs: number, durationMs: number, readable = true) => ({
  id,
  createdMs,
  durationMs,
  insertMethod: 'typing',
  outcome: 'error sending request: connection refused',
  bytes: 4000,
  readable,
});

/** The dashboard over a fake folder of kept recordings (`disk`), which Retry and Discard change. */
async function open(disk: ReturnType<typeof kept>[], options: Partial<DashboardOptions> = {}) {
  const opened = await openDashboard(session, {
    origin,
    storage: QUIET,
    ...options,
    handlers: {
      list_kept: () => disk,
      discard_kept: ({ id }: Record<string, unknown>) =>
        void disk.splice(
          disk.findIndex((k) => k.id === id),
          1,
        ),
      retry_kept: () => ({ polishedText: 'Words said once.', rawTranscript: 'words said once' }),
      ...(options.handlers ?? {}),
    },
  });
  return opened;
}

const focusedName = (page: Page) =>
  page.evaluate(
    () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent,
  );

/** A recording as stop_recording hands it over (its first bytes). */
const recorded = () => [102, 76, 97, 67];

/** One press and release of the dictation shortcut. */
async function pressAndRelease(bridge: Awaited<ReturnType<typeof open>>['bridge']) {
  await bridge.fire('global-shortcut:pressed', {
    shortcut: 'CommandOrControl+Shift+Space',
    state: 'Pressed',
  });
  await bridge.fire('global-shortcut:released', {
    shortcut: 'CommandOrControl+Shift+Space',
    state: 'Released',
  });
}

describe('failed dictations', () => {
  test('empty: no list and no heading', async () => {
    const { page } = await open([]);
    await page.locator('.recent-card').waitFor();
    expect(await page.getByRole('heading', { name: 'Failed Dictations' }).count()).toBe(0);
    expect(await page.locator('.failed').count()).toBe(0);
    await expectAccessible(page);
  });

  test('full: above the recent transcriptions, each row named by when and how long', async () => {
    const { page } = await open([
      kept('3-a', at(9, 30), 7_400),
      kept('2-b', at(9, 5), 62_000),
      kept('1-c', at(8, 0), 0, false),
    ]);
    const section = page.getByRole('region', { name: 'Failed Dictations' });
    await section.waitFor();
    const rows = section.getByRole('listitem');
    expect(await rows.evaluateAll((lis) => lis.map((li) => li.getAttribute('aria-label')))).toEqual([
      'Recording from 09:30 AM, 7 seconds',
      'Recording from 09:05 AM, 1 minute 2 seconds',
      'Damaged recording from 08:00 AM',
    ]);
    expect(await section.locator('.chip').allTextContents()).toEqual([
      '0:07',
      '1:02',
      'Damaged — cannot be sent',
    ]);
    // A damaged recording can only be discarded.
    expect(
      await rows
        .nth(2)
        .getByRole('button')
        .evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label'))),
    ).toEqual(['Discard recording from 08:00 AM']);
    const above = await page.evaluate(
      () =>
        document.querySelector('.failed')!.getBoundingClientRect().bottom <=
        document.querySelector('.recent')!.getBoundingClientRect().top,
    );
    expect(above).toBe(true);
    await expectAccessible(page);
  });

  test('by keyboard: Retry puts the words on the clipboard, says so, and the focus moves on', async () => {
    const { page, bridge } = await open([kept('3-a', at(9, 30), 7_400), kept('2-b', at(9, 5), 3_000)]);
    await page.getByRole('region', { name: 'Failed Dictations' }).waitFor();
    let guard = 0;
    while ((await focusedName(page)) !== 'Retry recording from 09:30 AM' && guard++ < 12)
      await page.keyboard.press('Tab');
    expect(await focusedName(page)).toBe('Retry recording from 09:30 AM');
    await page.keyboard.press('Enter');
    expect((await bridge.waitForCall('plugin:clipboard|write_text')).args).toEqual({
      text: 'Words said once.',
    });
    expect((await bridge.waitForCall('discard_kept')).args).toEqual({ id: '3-a' });
    await page
      .locator('[role="status"]', { hasText: 'Retried — copied to clipboard: "Words said once."' })
      .waitFor();
    expect(bridge.callsOf('transcribe_stream')).toEqual([]);
    expect(bridge.callsOf('type_text')).toEqual([]);
    await page.locator('.failed-row').nth(1).waitFor({ state: 'detached' });
    // The row went with its focus: the next row's Retry has it.
    await page.waitForFunction(
      () => document.activeElement?.getAttribute('aria-label') === 'Retry recording from 09:05 AM',
      undefined,
      { timeout: 5000 },
    );

    await page.keyboard.press('Tab');
    expect(await focusedName(page)).toBe('Discard recording from 09:05 AM');
    await page.keyboard.press('Space');
    await page.locator('.failed').waitFor({ state: 'detached' });
    expect(bridge.callsOf('discard_kept').map((c) => c.args.id)).toEqual(['3-a', '2-b']);
    await expectAccessible(page);
  });

  test('a failed retry keeps the row and says why', async () => {
    const { page, bridge } = await open([kept('3-a', at(9, 30), 7_400)], {
      handlers: { retry_kept: () => Promise.reject(new Error('error sending request: connection refused')) },
    });
    await page.getByRole('button', { name: 'Retry recording from 09:30 AM' }).click();
    await page
      .locator('[role="status"]', { hasText: 'Retry failed: error sending request: connection refused' })
      .waitFor();
    expect(bridge.callsOf('discard_kept')).toEqual([]);
    expect(await page.locator('.failed-row').count()).toBe(1);
  });

  test('a failed dictation whose recording was kept: its status line and the added line', async () => {
    const disk: ReturnType<typeof kept>[] = [];
    const { page, bridge } = await open(disk, {
      handlers: {
        stop_recording: recorded,
        keep_recording: () => (disk.push(kept('9-z', at(10, 0), 2_000)), disk[0]),
        mark_kept: () => null,
        transcribe_stream: () => Promise.reject(new Error('error sending request: connection refused')),
      },
    });
    await pressAndRelease(bridge);
    const banner = page.locator('.status-banner');
    await banner.locator('.status-note').waitFor();
    expect(await banner.locator('.status-text').textContent()).toBe('Transcription failed');
    expect(await banner.locator('.status-note').textContent()).toBe(
      'Recording saved — retry from the dashboard',
    );
    expect(await page.locator('[role="status"]').textContent()).toBe(
      'Transcription failed Recording saved — retry from the dashboard',
    );
    await page
      .getByRole('listitem', { name: 'Recording from 10:00 AM, 2 seconds', includeHidden: true })
      .waitFor({ state: 'attached' });
    await expectAccessible(page);
  });

  test('a data folder that cannot be written: a clear message, and dictation goes on', async () => {
    const { page, bridge } = await open([], {
      handlers: {
        stop_recording: recorded,
        keep_recording: () => Promise.reject(new Error('Could not keep the recording: Permission denied')),
      },
    });
    await pressAndRelease(bridge);
    await bridge.waitForCall('transcribe_stream');
    await page
      .getByRole('alert')
      .filter({
        hasText: 'Recordings cannot be kept for a retry (Could not keep the recording: Permission denied)',
      })
      .waitFor({ state: 'attached' });
  });
});
