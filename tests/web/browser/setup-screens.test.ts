// The first-run screens in Chromium, reached through the controller's own start-up, with a fake
// bridge and a fake clock: the introduction's slides and ways in, the Accessibility permission
// screen's phases and the Fn key setup's waits; each screen and phase against reference images in
// both palettes and under axe-core.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { pageSession } from '../support/harness';
import { expectScreenshot } from '../support/screenshots';
import { expectAccessible } from '../support/axe';
import { button, FN_START, PERMISSION_START, replied, replies, startPage, type Start } from './setup-flow';

const session = pageSession();

const textOf = (page: Page, selector: string) => page.locator(selector).innerText();

// ---- introduction ------------------------------------------------------------------------------

async function onboarding(start: Start = {}) {
  const opened = await startPage(session, start);
  await opened.page.getByRole('heading', { name: 'Welcome to Velmora' }).waitFor();
  return opened;
}

type SlideStep = 'next' | 'back' | 'dot1' | 'dot2' | 'dot3' | 'ArrowRight' | 'ArrowLeft';

async function slideStep(page: Page, step: SlideStep) {
  if (step === 'next') await button(page, 'Next').click();
  else if (step === 'back') await button(page, 'Previous').click();
  else if (step.startsWith('dot'))
    await page
      .locator('.slide-dot')
      .nth(Number(step.slice(3)) - 1)
      .click();
  else await page.keyboard.press(step);
}

const TITLES = ['Welcome to Velmora', 'How does it work?', 'Privacy first'];

describe('introduction', () => {
  test.each<[SlideStep[], number]>([
    [[], 0],
    [['next'], 1],
    [['next', 'next'], 2],
    [['next', 'next', 'back'], 1],
    [['dot3'], 2],
    [['dot3', 'back', 'back'], 0],
    [['dot2', 'dot1'], 0],
    [['ArrowRight', 'ArrowRight', 'ArrowRight'], 2],
    [['dot3', 'ArrowLeft'], 1],
    [['ArrowLeft'], 0],
  ])('%j shows slide %i', async (steps, expected) => {
    const { page } = await onboarding();
    for (const step of steps) await slideStep(page, step);
    await page.getByRole('heading', { name: TITLES[expected] }).waitFor();
    expect(await page.locator('.slide').count()).toBe(1);
    const current = await page
      .locator('.slide-dot[aria-current="true"]')
      .evaluateAll((dots) => dots.map((d) => d.getAttribute('aria-label')));
    expect(current).toEqual([`Slide ${expected + 1}: ${TITLES[expected]}`]);
    // The back arrow is gone on the first slide, the forward arrow on the last.
    expect(await button(page, 'Previous').isVisible()).toBe(expected !== 0);
    expect(await button(page, 'Next').isVisible()).toBe(expected !== 2);
  });

  test("texts, pictures and the slide's fade-and-rise", async () => {
    const { page } = await onboarding();
    expect(await textOf(page, '.slide-text')).toBe(
      'An accessibility tool for people with RSI, motor impairments, dyslexia, or anyone for whom extended typing is difficult. Speak — Velmora types.',
    );
    const logo = page.locator('.slide-picture img');
    expect(await logo.getAttribute('src')).toBe('/images/velmora-logo.png');
    // Loaded (decode() settles once it has, and fails if it cannot), then its size on the slide.
    expect(
      await logo.evaluate(async (img: HTMLImageElement) => [
        await img.decode().then(
          () => img.naturalWidth > 0,
          () => false,
        ),
        img.width,
        img.height,
      ]),
    ).toEqual([true, 48, 48]);
    await button(page, 'Next').click();
    expect(await textOf(page, '.slide-text')).toBe(
      'Hold a shortcut, speak, release. Your words are inserted at the cursor in any app — giving you full keyboard-free text input across macOS.',
    );
    const motion = await page.locator('.slide').evaluate((e) => {
      const s = getComputedStyle(e);
      return [s.animationName, s.animationDuration, s.animationTimingFunction];
    });
    expect(motion).toEqual(['velmora-slide-in', '0.35s', 'ease-out']);
    await button(page, 'Next').click();
    expect(await textOf(page, '.slide-text')).toBe(
      'Your audio is processed by European AI and deleted immediately after transcription. Your data stays within Europe.',
    );
    expect(await page.locator('.slide-picture svg').count()).toBe(1);
  });

  test('the arrows and dots stay in place from slide to slide', async () => {
    const { page } = await onboarding();
    const navTop = () => page.locator('.slide-dots').evaluate((e) => e.getBoundingClientRect().top);
    const tops = [await navTop()];
    for (const i of [1, 2]) {
      await page.locator('.slide-dot').nth(i).click();
      await page.getByRole('heading', { name: TITLES[i] }).waitFor();
      tops.push(await navTop());
    }
    expect(tops).toEqual([tops[0], tops[0], tops[0]]);
  });

  test('the focus on a disappearing arrow moves to the other one', async () => {
    const { page } = await onboarding();
    await button(page, 'Next').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Privacy first' }).waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Previous');
  });

  test('Create account opens the sign-up form, I already have an account the sign-in form', async () => {
    const first = await onboarding();
    await button(first.page, 'Create account').click();
    await first.page.getByLabel('Full name').waitFor();
    await first.close();
    const { page } = await onboarding();
    await button(page, 'I already have an account').click();
    await button(page, 'Sign in').waitFor();
    expect(await page.getByLabel('Full name').count()).toBe(0);
  });

  test('Continue as guest signs in anonymously and keeps the new session', async () => {
    const { page, bridge } = await onboarding();
    await button(page, 'Continue as guest').click();
    await bridge.waitForCall('store_token', (a) => a.token === 'guest-token');
    await bridge.waitForCall('plugin:global-shortcut|register');
  });
});

// ---- accessibility permission -------------------------------------------------------------------

async function permissionScreen(start: Start = PERMISSION_START) {
  const opened = await startPage(session, start);
  await opened.page.getByRole('heading', { name: 'Accessibility Permission Required' }).waitFor();
  return opened;
}

const steps = (page: Page) =>
  page.locator('.setup-steps li').evaluateAll((lis) => lis.map((li) => li.innerHTML));
const buttons = (page: Page) =>
  page.locator('.setup-actions button').evaluateAll((bs) => bs.map((b) => b.textContent));

async function toRequested(page: Page) {
  await button(page, 'Request Permission').click();
  await button(page, "I've enabled it").waitFor();
}

describe('accessibility permission', () => {
  test('first phase: texts, steps with their bold parts, and the request', async () => {
    const { page, bridge } = await permissionScreen();
    expect(bridge.callsOf('show_main_window').length).toBeGreaterThan(0);
    expect(await textOf(page, '.subtitle')).toBe(
      "Velmora is an assistive input tool — it lets users with RSI, motor impairments, dyslexia, or chronic pain interact with their Mac through speech instead of a keyboard. To insert dictated text at the cursor in any app, Velmora needs the same macOS Accessibility permission that Apple's own Voice Control uses.",
    );
    expect(await steps(page)).toEqual([
      'Click the button below to open the permission dialog',
      '<span>Click <strong>Open System Settings</strong> in the macOS popup</span>',
      '<span>Toggle <strong>Velmora</strong> on in the list</span>',
    ]);
    expect(await buttons(page)).toEqual(['Request Permission']);
    expect(await textOf(page, '.setup-note')).toBe(
      'One-time setup. Required so dictated text can be inserted at the cursor in any application — the core accessibility function.',
    );
    await toRequested(page);
    expect(bridge.callsOf('open_accessibility_settings')).toHaveLength(1);
    expect(await steps(page)).toEqual([
      '<span>Find <strong>Velmora</strong> in System Settings and toggle it <strong>on</strong></span>',
      "<span>Come back here and click <strong>I've enabled it</strong></span>",
    ]);
    expect(await buttons(page)).toEqual(["I've enabled it", 'Open Settings again']);
    expect(await page.locator('.error').count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("I've enabled it");
    await button(page, 'Open Settings again').click();
    await expect
      .poll(() => bridge.callsOf('open_accessibility_settings').length, { timeout: 10_000 })
      .toBe(2);
  });

  test('a failing settings command is not shown and still moves on', async () => {
    const { page } = await permissionScreen({
      ...PERMISSION_START,
      handlers: {
        ...PERMISSION_START.handlers,
        open_accessibility_settings: () => {
          throw 'no settings';
        },
      },
    });
    await toRequested(page);
    expect(await page.locator('.error').count()).toBe(0);
  });

  test("the check waits 500 ms, then a granted permission goes on like the controller's route", async () => {
    const { page, bridge } = await permissionScreen();
    await toRequested(page);
    const checksBefore = bridge.callsOf('check_accessibility_permission').length;
    bridge.handlers.check_accessibility_permission = true;
    await button(page, "I've enabled it").click();
    const checking = button(page, 'Checking...');
    await checking.waitFor();
    expect(await checking.isDisabled()).toBe(true);
    await page.clock.runFor(499);
    expect(bridge.callsOf('check_accessibility_permission')).toHaveLength(checksBefore);
    await page.clock.runFor(1);
    await bridge.waitForCall(
      'plugin:global-shortcut|register',
      (a) => a.shortcut === 'CommandOrControl+Shift+Space',
    );
    expect(bridge.callsOf('check_accessibility_permission')).toHaveLength(checksBefore + 1);
    expect(await page.evaluate(() => localStorage.getItem('velmora:permission_ok'))).toBe('true');
  });

  test('a refused check shows the failure; restart stays disabled; check again; continue anyway goes on without a check', async () => {
    const { page, bridge } = await permissionScreen();
    await toRequested(page);
    await button(page, "I've enabled it").click();
    await page.clock.runFor(500);
    await page.getByText('Permission not detected yet.').waitFor();
    expect(await page.locator('.setup-hint').innerHTML()).toBe(
      'macOS requires a restart after enabling the permission for the first time. Click <strong>Restart app</strong> to apply it.',
    );
    expect(await buttons(page)).toEqual(['Restart app', 'Check again', 'Continue anyway']);
    expect(await page.locator('.setup-note').count()).toBe(1);

    // Check again: the same check, with its own busy text; a failing command counts as refused.
    bridge.handlers.check_accessibility_permission = () => {
      throw 'not trusted';
    };
    await button(page, 'Check again').click();
    expect(await button(page, 'Checking...').isDisabled()).toBe(true);
    await page.clock.runFor(500);
    await button(page, 'Check again').waitFor();
    expect(await page.locator('.error').innerText()).toBe('Permission not detected yet.');

    await button(page, 'Restart app').click();
    await bridge.waitForCall('restart_app');
    expect(await button(page, 'Restarting...').isDisabled()).toBe(true);
    await page.clock.runFor(5000);
    expect(await button(page, 'Restarting...').isDisabled()).toBe(true);

    const checks = bridge.callsOf('check_accessibility_permission').length;
    await button(page, 'Continue anyway').click();
    await bridge.waitForCall(
      'plugin:global-shortcut|register',
      (a) => a.shortcut === 'CommandOrControl+Shift+Space',
    );
    expect(bridge.callsOf('check_accessibility_permission')).toHaveLength(checks);
    expect(await page.evaluate(() => localStorage.getItem('velmora:permission_ok'))).toBe('true');
  });

  test('continue anyway with the Fn shortcut goes on to the Fn setup, like a granted permission', async () => {
    const { page, bridge } = await permissionScreen({
      ...PERMISSION_START,
      handlers: { ...PERMISSION_START.handlers, get_fn_usage_type: 2 },
      storage: { 'velmora:shortcut': 'fn' },
    });
    await toRequested(page);
    await button(page, "I've enabled it").click();
    await page.clock.runFor(500);
    await button(page, 'Continue anyway').click();
    await replied(page, 'start_shortcut_capture');
    await page.clock.runFor(3000);
    await page.getByRole('heading', { name: 'Fn Key Setup' }).waitFor();
  });
});

// ---- Fn key setup --------------------------------------------------------------------------------

/** The Fn setup, once the start-up's own automatic attempt has timed out. */
async function toFnSetup(page: Page) {
  await replied(page, 'start_shortcut_capture');
  await page.clock.runFor(3000);
  await page.getByRole('heading', { name: 'Fn Key Setup' }).waitFor();
}

async function fnScreen(start: Start = FN_START) {
  const opened = await startPage(session, start);
  await toFnSetup(opened.page);
  return opened;
}

const captures = (bridge: { callsOf: (c: string) => unknown[] }) => ({
  start: bridge.callsOf('start_shortcut_capture').length,
  stop: bridge.callsOf('stop_shortcut_capture').length,
});

/** Runs the automatic configuration and lets its wait run out. */
async function toManual(page: Page) {
  const before = await replies(page, 'start_shortcut_capture');
  await button(page, 'Configure & Test Fn Key').click();
  await replied(page, 'start_shortcut_capture', before + 1);
  await page.clock.runFor(3000);
  await button(page, 'Test Fn Key').waitFor();
}

describe('Fn key setup', () => {
  test('first phase texts; configuring shows the status and a disabled button', async () => {
    const { page, bridge } = await fnScreen();
    expect(await textOf(page, '.subtitle')).toBe(
      'To use the Fn key for dictation, Velmora needs to configure a macOS setting. This only disables the single-press emoji shortcut — Fn+E and other Fn combinations still work.',
    );
    expect(await buttons(page)).toEqual(['Configure & Test Fn Key', 'Use different shortcut']);
    expect(await page.locator('.status').count()).toBe(0);
    const before = captures(bridge).start;
    await button(page, 'Configure & Test Fn Key').click();
    const waiting = button(page, 'Waiting for Fn key…');
    await waiting.waitFor();
    expect(await waiting.isDisabled()).toBe(true);
    expect(await page.locator('.status.active').innerText()).toBe('Configuring… press the Fn key now');
    await expect.poll(() => captures(bridge).start, { timeout: 10_000 }).toBe(before + 1);
  });

  test.each([
    ['an Fn press at 2999 ms completes the setup', 2999, true],
    ['an Fn press after 3000 ms is too late: manual steps', 3000, false],
  ])('%s', async (_name, at, completes) => {
    const { page, bridge } = await fnScreen();
    const before = captures(bridge);
    await button(page, 'Configure & Test Fn Key').click();
    await replied(page, 'start_shortcut_capture', before.start + 1);
    await page.clock.runFor(at);
    await bridge.fire('shortcut-capture:fn');
    if (completes) {
      await bridge.waitForCall('start_hotkey', (a) => a.shortcut === 'fn');
      expect(await page.getByRole('heading', { name: 'Fn Key Setup' }).count()).toBe(0);
    } else {
      await button(page, 'Test Fn Key').waitFor();
      expect(bridge.callsOf('start_hotkey')).toEqual([]);
    }
    expect(captures(bridge).stop).toBe(before.stop + 1);
  });

  test('manual phase: texts, steps, keyboard settings and the note', async () => {
    const { page, bridge } = await fnScreen();
    await toManual(page);
    expect(await textOf(page, '.subtitle')).toBe(
      'We configured the setting automatically, but macOS might need a manual change or a restart to apply it.',
    );
    expect(await steps(page)).toEqual([
      '<span>Click <strong>Open Keyboard Settings</strong> below</span>',
      '<span>Set <strong>"Press 🌐 key to"</strong> to <strong>Do Nothing</strong></span>',
      '<span>Come back and click <strong>Test Fn Key</strong></span>',
    ]);
    expect(await buttons(page)).toEqual(['Open Keyboard Settings', 'Test Fn Key', 'Use different shortcut']);
    expect(await textOf(page, '.setup-note')).toBe(
      'This only disables the single-press emoji shortcut. Fn+E and other Fn combinations still work.',
    );
    bridge.handlers.open_keyboard_settings = () => {
      throw 'no settings';
    };
    await button(page, 'Open Keyboard Settings').click();
    await bridge.waitForCall('open_keyboard_settings');
    expect(await page.locator('.error').count()).toBe(0);
  });

  const FAILURE = 'Make sure "Press 🌐 key to" is set to "Do Nothing", or try restarting your Mac.';

  test.each<[string, Record<string, unknown>, number | null, boolean]>([
    ['an Fn press at 3999 ms passes', {}, 3999, true],
    ['no press within 4000 ms fails', {}, 4000, false],
    [
      'a failing capture start fails at once',
      {
        start_shortcut_capture: () => {
          throw 'tap unavailable';
        },
      },
      null,
      false,
    ],
    [
      'a failing capture stop fails even after a press',
      {
        stop_shortcut_capture: () => {
          throw 'stop failed';
        },
      },
      10,
      false,
    ],
  ])('Test Fn Key: %s; the button text comes back', async (_name, failing, pressAt, passes) => {
    const { page, bridge } = await fnScreen();
    await toManual(page);
    Object.assign(bridge.handlers, failing);
    const before = captures(bridge);
    await button(page, 'Test Fn Key').click();
    if (pressAt !== null) {
      const waiting = button(page, 'Waiting…');
      await waiting.waitFor();
      expect(await waiting.isDisabled()).toBe(true);
      expect(await page.locator('.status.active').innerText()).toBe('Press the Fn key now…');
      await replied(page, 'start_shortcut_capture', before.start + 1);
      await page.clock.runFor(pressAt);
      await bridge.fire('shortcut-capture:fn');
    }
    await expect.poll(() => captures(bridge).stop, { timeout: 10_000 }).toBe(before.stop + 1);
    if (passes) {
      await bridge.waitForCall('start_hotkey', (a) => a.shortcut === 'fn');
      return;
    }
    await page.getByText("The Fn key didn't reach Velmora.").waitFor();
    expect(await page.locator('.setup-hint').innerText()).toBe(FAILURE);
    expect(await button(page, 'Test Fn Key').isEnabled()).toBe(true);
    expect(await page.locator('.status').count()).toBe(0);
    expect(bridge.callsOf('start_hotkey')).toEqual([]);
    // A new test hides the failure while it runs.
    Object.assign(bridge.handlers, { start_shortcut_capture: null, stop_shortcut_capture: null });
    await button(page, 'Test Fn Key').click();
    await button(page, 'Waiting…').waitFor();
    expect(await page.locator('.error').count()).toBe(0);
  });

  test('Use different shortcut goes to the dashboard with the default combination', async () => {
    const { page, bridge } = await fnScreen();
    await button(page, 'Use different shortcut').click();
    await bridge.waitForCall(
      'plugin:global-shortcut|register',
      (a) => a.shortcut === 'CommandOrControl+Shift+Space',
    );
    expect(await page.evaluate(() => localStorage.getItem('velmora:shortcut'))).toBe(
      'CommandOrControl+Shift+Space',
    );
  });

  test('leaving mid-test turns capture mode off', async () => {
    const { page, bridge } = await fnScreen();
    await toManual(page);
    const before = captures(bridge);
    await button(page, 'Test Fn Key').click();
    await expect.poll(() => captures(bridge).start, { timeout: 10_000 }).toBe(before.start + 1);
    await button(page, 'Use different shortcut').click();
    await expect.poll(() => captures(bridge).stop, { timeout: 10_000 }).toBe(before.stop + 1);
  });
});

// ---- look -------------------------------------------------------------------------------------------

type Shot = [string, Start, (page: Page, opened: Awaited<ReturnType<typeof startPage>>) => Promise<void>];

const SHOTS: Shot[] = [
  [
    'onboarding-1',
    {},
    async (page) => void (await page.getByRole('heading', { name: 'Welcome to Velmora' }).waitFor()),
  ],
  [
    'onboarding-3',
    {},
    async (page) => {
      await page.getByRole('heading', { name: 'Welcome to Velmora' }).waitFor();
      await page.locator('.slide-dot').nth(2).click();
      await page.getByRole('heading', { name: 'Privacy first' }).waitFor();
    },
  ],
  [
    'permission-request',
    PERMISSION_START,
    async (page) => void (await button(page, 'Request Permission').waitFor()),
  ],
  [
    'permission-requested',
    PERMISSION_START,
    async (page) => {
      await button(page, 'Request Permission').click();
      await button(page, "I've enabled it").waitFor();
    },
  ],
  [
    'permission-failure',
    PERMISSION_START,
    async (page) => {
      await button(page, 'Request Permission').click();
      await button(page, "I've enabled it").click();
      await page.clock.runFor(500);
      await button(page, 'Restart app').waitFor();
    },
  ],
  ['fn-initial', FN_START, toFnSetup],
  [
    'fn-testing',
    FN_START,
    async (page) => {
      await toFnSetup(page);
      await button(page, 'Configure & Test Fn Key').click();
      await button(page, 'Waiting for Fn key…').waitFor();
    },
  ],
  [
    'fn-manual-testing',
    FN_START,
    async (page) => {
      await toFnSetup(page);
      await toManual(page);
      await button(page, 'Test Fn Key').click();
      await button(page, 'Waiting…').waitFor();
    },
  ],
  [
    'fn-manual-failure',
    FN_START,
    async (page) => {
      await toFnSetup(page);
      await toManual(page);
      await button(page, 'Test Fn Key').click();
      await replied(page, 'start_shortcut_capture', 3);
      await page.clock.runFor(4000);
      await page.getByText("The Fn key didn't reach Velmora.").waitFor();
    },
  ],
];

describe('screens against reference images, and accessible', () => {
  for (const scheme of ['light', 'dark'] as const) {
    test.each(SHOTS)(`%s, ${scheme}`, async (name, start, reach) => {
      const opened = await startPage(session, { ...start, colorScheme: scheme });
      await reach(opened.page, opened);
      await expectScreenshot(opened.page, `${name}-${scheme}`);
      await expectAccessible(opened.page);
    });
  }
});
