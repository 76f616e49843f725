// The dashboard's feedback and delete-account dialogs and its update notice, with the fake bridge
// and a stand-in for the user-data API (answers and failures the reference service never gives;
// the same pieces against the real service are in dialogs-service.test.ts).
import { describe, expect, inject, test } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { pageSession } from '../support/harness';
import { expectAccessible } from '../support/axe';
import { expectScreenshot } from '../support/screenshots';
import { gate } from './flow';
import { dashboardOpener, type DataRequest } from './dashboard-kit';

const origin = inject('pagesServiceOrigin');
const session = pageSession();

const open = dashboardOpener(session, origin);

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const dialog = (page: Page) => page.getByRole('dialog');
const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? '');
const focusedName = (page: Page) =>
  page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? '');

/** Collects the page's console lines from now on. */
function consoleLines(page: Page): string[] {
  const lines: string[] = [];
  page.on('console', (m) => lines.push(m.text()));
  return lines;
}

/** One bridge round trip: whatever the page started before has reached the bridge. */
const settled = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { velmora: { invoke: (c: string) => Promise<unknown> } }).velmora.invoke(
      'test:settled',
    ),
  );

// ---------------------------------------------------------------------------------------------
// Feedback

const message = (page: Page) => page.getByLabel('Message');
const category = (page: Page) => page.getByRole('combobox', { name: 'Category' });

async function openFeedback(page: Page) {
  await button(page, 'Send Feedback').click();
  await dialog(page).waitFor();
}

async function chooseCategory(page: Page, label: string) {
  await category(page).click();
  await page.getByRole('option', { name: label }).click();
}

/** The thank-you view's own "Close" (the header's "×" is named "Close" too). */
const thanksClose = (page: Page) => page.locator('.feedback-thanks').getByRole('button', { name: 'Close' });

const feedbackPosts = (seen: DataRequest[]) =>
  seen.filter((r) => r.method === 'POST' && r.path === '/feedback');

describe('feedback', () => {
  test('a blank message cannot be sent; the message goes trimmed and the thank-you view follows', async () => {
    const { page, data } = await open();
    await openFeedback(page);
    expect((await dialog(page).getByRole('heading').innerText()).trim()).toBe('Send Feedback');
    // The focus moved into the dialog, onto its first control.
    expect(await focusedId(page)).toBe('feedback-category');
    expect(await category(page).innerText()).toBe('General');
    expect(await message(page).getAttribute('placeholder')).toBe("Tell us what's on your mind...");
    expect(await message(page).getAttribute('maxlength')).toBe('5000');
    expect(await page.getByLabel('You may contact me about this feedback').isChecked()).toBe(true);

    for (const blank of ['', '   ', ' \n\t ']) {
      await message(page).fill(blank);
      expect(await button(page, 'Send').isDisabled()).toBe(true);
    }
    await message(page).fill('  The pill hides behind my dock \n');
    await expectAccessible(page);
    // Tab stays inside the dialog: past "Send" it comes round to the "×", and back.
    await button(page, 'Send').focus();
    await page.keyboard.press('Tab');
    expect(await focusedName(page)).toBe('Close');
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Send');
    const posted = data.next('POST', '/feedback');
    await button(page, 'Send').click();
    expect(await posted).toMatchObject({
      authorization: 'Bearer tok',
      body: {
        category: 'general',
        message: 'The pill hides behind my dock',
        source: 'desktop',
        contactable: true,
      },
    });

    await page.getByText('Thanks for your feedback!').waitFor();
    await page.getByText('We appreciate you taking the time to help us improve Velmora.').waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Close');
    await expectAccessible(page);
    await thanksClose(page).click();
    expect(await dialog(page).count()).toBe(0);
    // The focus is back on the button that opened the dialog.
    expect(await focusedName(page)).toBe('Send Feedback');

    // Reopened: the form again, emptied by the send.
    await openFeedback(page);
    expect(await message(page).inputValue()).toBe('');
    expect(await category(page).innerText()).toBe('General');
  });

  test("the tray's request opens it; the form survives closing and reopening", async () => {
    const { page, bridge, data } = await open();
    await bridge.fire('tray:feedback');
    await dialog(page).waitFor();
    await chooseCategory(page, 'Bug Report');
    await message(page).fill('Crash on resume');
    await page.getByLabel('You may contact me about this feedback').uncheck();

    // Escape closes the dialog (the open list of the drop-down would take it first).
    await message(page).focus();
    await page.keyboard.press('Escape');
    expect(await dialog(page).count()).toBe(0);
    await bridge.fire('tray:feedback');
    await dialog(page).waitFor();
    expect(await category(page).innerText()).toBe('Bug Report');
    expect(await message(page).inputValue()).toBe('Crash on resume');
    expect(await page.getByLabel('You may contact me about this feedback').isChecked()).toBe(false);

    // A click on the backdrop closes it too, and the content stays.
    await page.mouse.click(5, 5);
    expect(await dialog(page).count()).toBe(0);
    await openFeedback(page);
    expect(await message(page).inputValue()).toBe('Crash on resume');
    await button(page, 'Send').click();
    await page.getByText('Thanks for your feedback!').waitFor();
    expect(feedbackPosts(data.seen).map((r) => r.body)).toEqual([
      { category: 'bug', message: 'Crash on resume', source: 'desktop', contactable: false },
    ]);
    // Closing leaves the thank-you view; the category is back to "General". Escape works wherever
    // the focus is, also where it fell back to the page's body.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('Escape');
    expect(await dialog(page).count()).toBe(0);
    await openFeedback(page);
    expect(await category(page).innerText()).toBe('General');
    expect(await page.getByText('Thanks for your feedback!').count()).toBe(0);
  });

  test("while sending: 'Sending...', nothing to press twice, and the backdrop does not close it", async () => {
    const hold = gate();
    const { page } = await open({
      data: {
        reply: async (r) =>
          r.path === '/feedback'
            ? (await hold.promise, { status: 201, body: { data: { id: 'f1' } } })
            : undefined,
      },
    });
    await openFeedback(page);
    await message(page).fill('Hello');
    await button(page, 'Send').click();
    await button(page, 'Sending...').waitFor();
    expect(await button(page, 'Sending...').isDisabled()).toBe(true);
    expect(await button(page, 'Cancel').isDisabled()).toBe(true);
    await page.mouse.click(5, 5);
    expect(await dialog(page).count()).toBe(1);
    hold.open();
    await page.getByText('Thanks for your feedback!').waitFor();
  });

  // The service refusing the message, or no answer at all, leaves what the user wrote in place and
  // says so; the user can send again.
  test.each([
    [
      'an error status',
      { status: 500, body: { message: 'boom' } },
      'Your feedback could not be sent (500). Please try again.',
    ],
    [
      'a refusal',
      { status: 400, body: { error: { message: 'message must be 1 to 5000 characters' } } },
      'Your feedback could not be sent (400). Please try again.',
    ],
    ['no response', 'offline', 'Could not reach the service. Check your connection and try again.'],
  ] as const)('%s keeps the form and shows why', async (_name, failure, shown) => {
    let failNext = true;
    const { page, data } = await open({
      data: {
        reply: (r) => {
          if (r.path !== '/feedback' || !failNext) return undefined;
          failNext = false;
          return failure as never;
        },
      },
    });
    const lines = consoleLines(page);
    await openFeedback(page);
    await chooseCategory(page, 'Feature Request');
    await message(page).fill('Dark tray icon please');
    await button(page, 'Send').click();
    expect(await dialog(page).getByRole('alert').innerText()).toBe(shown);
    expect(await message(page).inputValue()).toBe('Dark tray icon please');
    expect(await category(page).innerText()).toBe('Feature Request');
    expect(await page.getByText('Thanks for your feedback!').count()).toBe(0);
    expect(lines.some((l) => l.startsWith('Failed to send feedback:'))).toBe(true);

    await button(page, 'Send').click();
    await page.getByText('Thanks for your feedback!').waitFor();
    expect(feedbackPosts(data.seen)).toHaveLength(2);
  });
});

// ---------------------------------------------------------------------------------------------
// Account deletion

const confirmField = (page: Page) => page.getByLabel('Type DELETE to confirm:');

async function openDeletion(page: Page) {
  await button(page, 'Settings').click();
  await dialog(page).getByRole('button', { name: 'Delete account' }).click();
  await dialog(page).getByRole('heading', { name: 'Delete your account?' }).waitFor();
}

/** Answers DELETE /user with raw text (the kit's stand-in always answers JSON); status 0: no answer. */
async function answerDeletion(page: Page, status: number, body: string) {
  await page.route(`${origin}/api/v1/user`, (route: Route) => {
    if (route.request().method() !== 'DELETE') return route.fallback();
    if (status === 0) return route.abort('connectionrefused');
    return route.fulfill({ status, body, headers: { 'access-control-allow-origin': '*' } });
  });
}

describe('account deletion', () => {
  test('texts, the focused field, and only the exact word enables the button', async () => {
    const { page } = await open();
    await openDeletion(page);
    await page
      .getByText(
        'This permanently deletes your account, all transcriptions, dictionary entries, and snippets.',
        { exact: false },
      )
      .waitFor();
    await page.getByText('This cannot be undone.', { exact: false }).waitFor();
    expect(await focusedId(page)).toBe('delete-confirm');
    const remove = dialog(page).getByRole('button', { name: 'Delete account' });
    for (const typed of ['', 'delete', 'DELETE ', ' DELETE', 'DELET', 'Delete']) {
      await confirmField(page).fill(typed);
      expect(await remove.isDisabled(), typed).toBe(true);
    }
    await confirmField(page).fill('DELETE');
    expect(await remove.isEnabled()).toBe(true);
    await expectAccessible(page);

    // The typed word survives closing; Escape closes and the backdrop does too. The focus goes
    // back to the settings button (the settings dialog that opened this one is gone).
    await page.keyboard.press('Escape');
    expect(await dialog(page).count()).toBe(0);
    expect(await focusedName(page)).toBe('Settings');
    await openDeletion(page);
    expect(await confirmField(page).inputValue()).toBe('DELETE');
    await page.mouse.click(5, 5);
    expect(await dialog(page).count()).toBe(0);
  });

  test.each([
    [
      '200 with error.message',
      200,
      JSON.stringify({ error: { message: 'Account is locked' } }),
      'Account is locked',
    ],
    ['200 without a message', 200, '{}', 'Failed (200)'],
    ['a top-level message only', 400, JSON.stringify({ message: 'top level' }), 'Failed (400)'],
    ['a body that is not JSON', 502, '<html>Bad gateway</html>', 'Failed (502)'],
    ['an empty body', 500, '', 'Failed (500)'],
    ['no response', 0, '', 'Failed to fetch'], // the web view's own words
  ])('%s: the error line, the dialog stays with the word filled in', async (_name, status, body, shown) => {
    const { page, bridge } = await open();
    await answerDeletion(page, status, body);
    await openDeletion(page);
    await confirmField(page).fill('DELETE');
    await dialog(page).getByRole('button', { name: 'Delete account' }).click();
    expect(await dialog(page).getByRole('alert').innerText()).toBe(shown);
    expect(await confirmField(page).inputValue()).toBe('DELETE');
    expect(await dialog(page).getByRole('button', { name: 'Delete account' }).isEnabled()).toBe(true);
    expect(bridge.callsOf('delete_stored_token')).toHaveLength(0);
  });

  test("without a session token: 'Not signed in', and nothing is sent", async () => {
    const { page, bridge, data } = await open();
    await openDeletion(page);
    bridge.handlers.get_auth_token = null;
    await confirmField(page).fill('DELETE');
    await dialog(page).getByRole('button', { name: 'Delete account' }).click();
    expect(await dialog(page).getByRole('alert').innerText()).toBe('Not signed in');
    expect(data.seen.filter((r) => r.method === 'DELETE')).toEqual([]);
  });

  test("204: the request as the service wants it, 'Deleting...' while it runs, then closed and signed out", async () => {
    const hold = gate();
    const { page, bridge } = await open();
    const sent = new Promise<{ headers: Record<string, string>; body: unknown }>((done) =>
      page.route(`${origin}/api/v1/user`, async (route: Route) => {
        const req = route.request();
        if (req.method() !== 'DELETE') return route.fallback();
        done({ headers: await req.allHeaders(), body: JSON.parse(req.postData() ?? 'null') });
        await hold.promise;
        await route.fulfill({ status: 204, headers: { 'access-control-allow-origin': '*' } });
      }),
    );
    await openDeletion(page);
    await confirmField(page).fill('DELETE');
    await dialog(page).getByRole('button', { name: 'Delete account' }).click();
    const { headers, body } = await sent;
    expect(headers.authorization).toBe('Bearer tok');
    expect(headers['content-type']).toBe('application/json');
    expect(body).toEqual({ confirm: 'DELETE' });
    await dialog(page).getByRole('button', { name: 'Deleting...' }).waitFor();
    expect(await dialog(page).getByRole('button', { name: 'Deleting...' }).isDisabled()).toBe(true);
    expect(await button(page, 'Cancel').isDisabled()).toBe(true);
    await page.mouse.click(5, 5); // the backdrop does not close it while deleting
    expect(await dialog(page).count()).toBe(1);

    hold.open();
    await bridge.waitForCall('delete_stored_token');
    expect(bridge.callsOf('set_auth_token').at(-1)?.args).toEqual({ token: null });
    expect(await dialog(page).count()).toBe(0);
  });
});

// ---------------------------------------------------------------------------------------------
// Update notice

/** The page is hidden and shown again, as when the main window is closed and reopened. */
async function showAgain(page: Page) {
  for (const visible of [false, true]) {
    await page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', {
        configurable: true,
        get: () => (v ? 'visible' : 'hidden'),
      });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => !v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, visible);
  }
  await settled(page);
}

const latestAsked = (seen: DataRequest[]) => seen.filter((r) => r.path === '/desktop/latest').length;
/** Checks started: each one asks the application's version first (the dashboard asks it once too). */
const checksStarted = (calls: { cmd: string }[]) =>
  calls.filter((c) => c.cmd === 'plugin:app|version').length - 1;

describe('update notice', () => {
  test('a newer version shows the notice; a click opens the download page', async () => {
    const { page, bridge } = await open({
      data: { reply: (r) => (r.path === '/desktop/latest' ? { body: { version: '0.10.0' } } : undefined) },
    });
    const notice = button(page, 'New version 0.10.0 available — update now');
    await notice.waitFor();
    // Above the header, across the window.
    const [n, h] = await Promise.all([notice.boundingBox(), page.locator('.dash-header').boundingBox()]);
    expect(n!.y + n!.height).toBeLessThanOrEqual(h!.y);
    await expectAccessible(page);
    await notice.click();
    expect((await bridge.waitForCall('plugin:opener|open_url')).args).toEqual({ url: `${origin}/download` });
  });

  test.each([
    ['the same version', '0.1.9'],
    ['an older version', '0.1.8'],
  ])('%s shows no notice', async (_name, version) => {
    const { page, data } = await open({
      data: { reply: (r) => (r.path === '/desktop/latest' ? { body: { version } } : undefined) },
    });
    await expect.poll(() => latestAsked(data.seen)).toBe(1);
    await settled(page);
    expect(await page.locator('.update-notice').count()).toBe(0);
  });

  // The dashboard's appearance always checks; each showing of the window checks again only when
  // no check succeeded in the last four hours.
  test.each([
    ['a successful check', { body: { version: '0.1.9' } }, false],
    ['an error status', { status: 503, body: {} }, true],
    ['an answer without a version', { body: { latest: '0.2.0' } }, true],
    ['no response', 'offline', true],
  ] as const)('after %s, the next showing checks again: %s', async (_name, first, again) => {
    let answered = 0;
    const { page, bridge, data } = await open({
      data: {
        reply: (r) => (r.path === '/desktop/latest' && answered++ === 0 ? (first as never) : undefined),
      },
    });
    await page.clock.install();
    await expect.poll(() => answered).toBe(1);
    await settled(page);

    await showAgain(page);
    await showAgain(page);
    expect(checksStarted(bridge.calls)).toBe(again ? 2 : 1);
    await expect.poll(() => latestAsked(data.seen)).toBe(again ? 2 : 1);

    // Four hours after the last successful check, a showing checks again.
    await page.clock.fastForward('03:59:00');
    await showAgain(page);
    expect(checksStarted(bridge.calls)).toBe(again ? 2 : 1);
    await page.clock.fastForward('00:01:00');
    await showAgain(page);
    expect(checksStarted(bridge.calls)).toBe(again ? 3 : 2);
  });
});

// ---------------------------------------------------------------------------------------------
// Look

describe('look', () => {
  test.each(['light', 'dark'] as const)('the three pieces, %s', async (colorScheme) => {
    const { page } = await open({
      colorScheme,
      data: { reply: (r) => (r.path === '/desktop/latest' ? { body: { version: '0.2.0' } } : undefined) },
    });
    await button(page, 'New version 0.2.0 available — update now').waitFor();
    await expectScreenshot(page, `update-notice-${colorScheme}`);

    await openFeedback(page);
    await message(page).fill('The pill could be a little smaller.');
    await expectScreenshot(page, `feedback-form-${colorScheme}`);
    await button(page, 'Send').click();
    await page.getByText('Thanks for your feedback!').waitFor();
    await expectScreenshot(page, `feedback-thanks-${colorScheme}`);
    await thanksClose(page).click();

    await answerDeletion(page, 200, '{}');
    await openDeletion(page);
    await confirmField(page).fill('DELETE');
    await dialog(page).getByRole('button', { name: 'Delete account' }).click();
    await dialog(page).getByRole('alert').waitFor();
    await expectScreenshot(page, `delete-error-${colorScheme}`);
  });
});
