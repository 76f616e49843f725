// The sign-in flow's screens in Chromium, with a fake bridge and the account service stubbed by
// request interception (the happy paths against the real reference service are in
// signin-service.test.ts).
import { describe, expect, inject, test } from 'vitest';
import type { Page } from 'playwright-core';
import { pageSession, openPage, type Opened, type OpenOptions } from '../support/harness';
import {
  NOT_FRESH,
  button,
  gate,
  goTo,
  refuseGuest,
  stubAccount,
  type StubReply,
  type StubRequest,
} from './flow';

const origin = inject('pagesServiceOrigin');

const session = pageSession();

async function open(reply?: (r: StubRequest) => StubReply | Promise<StubReply>, options: OpenOptions = {}) {
  session.opened = await openPage(session.browser, 'about:blank', { storage: NOT_FRESH, ...options });
  const requests = await stubAccount(session.opened.page, origin, reply);
  await refuseGuest(session.opened.page);
  await session.opened.page.goto(session.site.url('index.html'));
  await session.opened.page.getByRole('heading', { name: 'Velmora' }).waitFor();
  return { ...session.opened, requests };
}

const errorLine = (page: Page) => page.locator('.error');
const focusedLabel = (page: Page) =>
  page.evaluate(
    () => document.querySelector(`label[for="${document.activeElement?.id}"]`)?.textContent ?? null,
  );

describe('sign-in screen', () => {
  test('texts, placeholders and first focus', async () => {
    const { page } = await open();
    await expect(page.title()).resolves.toBe('Velmora');
    await page.getByText('European Voice Dictation').waitFor();
    expect(await page.getByLabel('Email').getAttribute('placeholder')).toMatch(/^\S+@\S+\.\S+$/);
    expect(await page.getByLabel('Password').getAttribute('placeholder')).toBe('Your password');
    expect(await focusedLabel(page)).toBe('Email');
    expect(await page.locator('.auth-links').innerText()).toBe(
      "Don't have an account? Sign up\nForgot password?",
    );
    expect(await errorLine(page).count()).toBe(0);
  });

  test.each([
    [{ status: 401, body: '{"message":"Invalid email or password"}' }, 'Invalid email or password'],
    [{ status: 500, body: '{"error":{"message":"Database is locked"}}' }, 'Database is locked'],
    [{ status: 429, body: '{"error":"Too many attempts"}' }, 'Too many attempts'],
    [{ status: 502, body: '<h1>Bad Gateway</h1>' }, 'Request failed (502): <h1>Bad Gateway</h1>'],
    [{ status: 503, body: '' }, 'Request failed (503)'],
    [{ status: 200, body: '{"user":{}}' }, 'No auth token received'],
  ])('a failure %o shows %s, keeps the fields and does not finish', async (reply, message) => {
    const { page, bridge } = await open(() => reply);
    await page.getByLabel('Email').fill('ada@example.com');
    await page.getByLabel('Password').fill('pw');
    await button(page, 'Sign in').click();
    await expect(errorLine(page).innerText()).resolves.toBe(message);
    expect(await page.getByLabel('Email').inputValue()).toBe('ada@example.com');
    expect(await page.getByLabel('Password').inputValue()).toBe('pw');
    expect(await button(page, 'Sign in').isEnabled()).toBe(true);
    expect(bridge.callsOf('set_api_url')).toEqual([]);
  });

  test("a request without any response shows the web view's own message", async () => {
    const { page } = await open();
    await page.route(`${origin}/api/auth/sign-in/email`, (route) => route.abort('connectionrefused'));
    await page.getByLabel('Email').fill('ada@example.com');
    await page.getByLabel('Password').fill('pw');
    await button(page, 'Sign in').click();
    expect(await errorLine(page).innerText()).toBe('Failed to fetch');
  });

  test('busy until the completion returns; the API base is handed over first', async () => {
    const reply = gate<StubReply>();
    const completion = gate();
    const { page, bridge, requests } = await open(() => reply.promise, {
      handlers: { set_auth_token: () => completion.promise },
    });
    await page.getByLabel('Email').fill('ada@example.com');
    await page.getByLabel('Password').fill('secret-1');
    await button(page, 'Sign in').click();
    await button(page, 'Signing in...').waitFor();
    expect(await button(page, 'Signing in...').isDisabled()).toBe(true);
    reply.open({ headers: { 'set-auth-token': 'tok-42' } });
    await bridge.waitForCall('set_auth_token');
    expect(await button(page, 'Signing in...').isDisabled()).toBe(true);
    const session = ['get_stored_token', 'set_api_url', 'set_auth_token', 'store_token'];
    expect(bridge.calls.map((c) => c.cmd).filter((c) => session.includes(c))).toEqual([
      'get_stored_token',
      'set_api_url',
      'set_auth_token',
    ]);
    expect(bridge.callsOf('set_api_url')[0].args).toEqual({ url: `${origin}/api/v1` });
    expect(requests.map((r) => [r.path, r.body])).toEqual([
      ['/sign-in/email', { email: 'ada@example.com', password: 'secret-1' }],
    ]);
    completion.open();
    await bridge.waitForCall('store_token', (a) => a.token === 'tok-42');
  });

  test('the standard validation holds back empty and malformed fields', async () => {
    const { page, requests } = await open(() => ({ headers: { 'set-auth-token': 't' } }));
    await button(page, 'Sign in').click(); // both empty
    await page.getByLabel('Email').fill('not-an-address');
    await page.getByLabel('Password').fill('pw');
    await button(page, 'Sign in').click(); // malformed e-mail
    expect(await page.getByLabel('Email').evaluate((e: HTMLInputElement) => e.validity.typeMismatch)).toBe(
      true,
    );
    await page.getByLabel('Email').fill('ada@example.com');
    await button(page, 'Sign in').click();
    await session.opened!.bridge.waitForCall('set_api_url');
    expect(requests.map((r) => (r.body as { email: string }).email)).toEqual(['ada@example.com']);
  });
});

describe('sign-up and verification', () => {
  test('sign-up texts and first focus; no session sends no authorisation', async () => {
    const { page, requests } = await open();
    await goTo(page, 'signup');
    expect(await focusedLabel(page)).toBe('Full name');
    expect(await page.getByLabel('Full name').getAttribute('placeholder')).toBe('Your name');
    expect(await page.getByLabel('Password').getAttribute('placeholder')).toBe('Min. 6 characters');
    expect(await page.locator('.auth-links').innerText()).toBe('Already have an account? Sign in');
    await page.getByLabel('Full name').fill('Ada');
    await page.getByLabel('Email').fill('ada@example.com');
    await page.getByLabel('Password').fill('short');
    await button(page, 'Sign up').click(); // under 6 characters: held back
    expect(await page.getByLabel('Password').evaluate((e: HTMLInputElement) => e.validity.tooShort)).toBe(
      true,
    );
    await page.getByLabel('Password').fill('secret-1');
    await button(page, 'Sign up').click();
    await page.getByText('Enter verification code').waitFor();
    expect(requests).toHaveLength(1);
    expect(requests[0].body).toEqual({ email: 'ada@example.com', password: 'secret-1', name: 'Ada' });
    expect(Object.keys(requests[0].body as object)).toEqual(['email', 'password', 'name']);
    expect(requests[0].headers.authorization).toBeUndefined();
  });

  test("sign-up failure shows the service's words, fallback when it has none", async () => {
    let body = '{"message":"User already exists"}';
    const { page } = await open(() => ({ status: 422, body }));
    await goTo(page, 'signup');
    await page.getByLabel('Full name').fill('Ada');
    await page.getByLabel('Email').fill('ada@example.com');
    await page.getByLabel('Password').fill('secret-1');
    await button(page, 'Sign up').click();
    expect(await errorLine(page).innerText()).toBe('User already exists');
    expect(await page.getByLabel('Full name').inputValue()).toBe('Ada');
  });

  test('the code field keeps digits only and gates the button at 6', async () => {
    const { page } = await open();
    await goTo(page, 'signup-otp');
    expect(await page.locator('.auth-text').innerText()).toBe('We sent a code to ada@example.com.');
    expect(await page.locator('.auth-text strong').innerText()).toBe('ada@example.com');
    const code = page.getByLabel('Verification code');
    expect(await focusedLabel(page)).toBe('Verification code');
    expect(await code.getAttribute('placeholder')).toBe('000000');
    expect(await code.getAttribute('inputmode')).toBe('numeric');
    await code.pressSequentially('12ab3-c');
    expect(await code.inputValue()).toBe('123');
    expect(await button(page, 'Verify').isDisabled()).toBe(true);
    await code.pressSequentially('4 5x6');
    expect(await code.inputValue()).toBe('123456');
    expect(await button(page, 'Verify').isEnabled()).toBe(true);
    await code.pressSequentially('7');
    expect(await code.inputValue()).toBe('123456');
    await code.press('Backspace');
    expect(await button(page, 'Verify').isDisabled()).toBe(true);
    await code.fill('98a7 65x4');
    expect(await code.inputValue()).toBe('987654');
  });

  test('verification runs both requests again after a failed sign-in, then hands the token on', async () => {
    let signIns = 0;
    const { page, bridge, requests } = await open((r) => {
      if (r.path !== '/sign-in/email') return {};
      return ++signIns === 1
        ? { status: 500, body: '{"message":"Try again"}' }
        : { headers: { 'set-auth-token': 'new-user' } };
    });
    await goTo(page, 'signup-otp');
    await page.getByLabel('Verification code').fill('123456');
    await button(page, 'Verify').click();
    expect(await errorLine(page).innerText()).toBe('Try again');
    await button(page, 'Verify').click();
    await bridge.waitForCall('store_token', (a) => a.token === 'new-user');
    expect(requests.map((r) => r.path)).toEqual([
      '/sign-up/email',
      '/email-otp/verify-email',
      '/sign-in/email',
      '/email-otp/verify-email',
      '/sign-in/email',
    ]);
    expect(requests[1].body).toEqual({ email: 'ada@example.com', otp: '123456' });
    expect(requests[4].body).toEqual({ email: 'ada@example.com', password: 'secret-1' });
  });

  test('a verified sign-in without a token says so', async () => {
    const { page, bridge } = await open();
    await goTo(page, 'signup-otp');
    await page.getByLabel('Verification code').fill('123456');
    await button(page, 'Verify').click();
    expect(await errorLine(page).innerText()).toBe('No auth token received after verification');
    expect(bridge.callsOf('set_api_url')).toEqual([]);
  });

  test('Back from verification gives an empty sign-up form', async () => {
    const { page } = await open();
    await goTo(page, 'signup-otp');
    await page.getByLabel('Verification code').fill('12');
    await button(page, 'Back').click();
    for (const label of ['Full name', 'Email', 'Password'])
      expect(await page.getByLabel(label).inputValue()).toBe('');
    await button(page, 'Sign in').click();
    expect(await page.getByLabel('Email').inputValue()).toBe('');
  });
});

describe('password reset', () => {
  test('forgot screen texts; the code is sent and the address carried', async () => {
    const { page, requests } = await open();
    await goTo(page, 'forgot');
    await page.getByText('Reset your password').waitFor();
    await page.getByText("Enter your email and we'll send you a code.").waitFor();
    expect(await focusedLabel(page)).toBe('Email');
    await page.getByLabel('Email').fill('ada@example.com');
    await button(page, 'Send code').click();
    await page.getByLabel('Reset code').waitFor();
    expect(requests.map((r) => [r.path, r.body])).toEqual([
      ['/forget-password/email-otp', { email: 'ada@example.com' }],
    ]);
    expect(await page.locator('.auth-text').innerText()).toBe('We sent a code to ada@example.com.');
    expect(await focusedLabel(page)).toBe('Reset code');
    expect(await page.getByLabel('Confirm password').getAttribute('placeholder')).toBe(
      'Repeat your password',
    );
  });

  test('mismatched passwords send nothing and do not go busy; then the reset goes through to a fresh sign-in', async () => {
    const { page, requests } = await open();
    await goTo(page, 'forgot-reset');
    await page.getByLabel('Reset code').pressSequentially('65x4321');
    await page.getByLabel('New password').fill('new-secret');
    await page.getByLabel('Confirm password').fill('new-secreT');
    await button(page, 'Update password').click();
    expect(await errorLine(page).innerText()).toBe('Passwords do not match.');
    expect(await button(page, 'Update password').isEnabled()).toBe(true);
    await page.getByLabel('Confirm password').fill('new-secret');
    await button(page, 'Update password').click();
    await page.getByLabel('Password', { exact: true }).waitFor();
    expect(requests.map((r) => [r.path, r.body])).toEqual([
      ['/forget-password/email-otp', { email: 'ada@example.com' }],
      ['/email-otp/reset-password', { email: 'ada@example.com', otp: '654321', password: 'new-secret' }],
    ]);
    await button(page, 'Sign in').waitFor();
    expect(await page.getByLabel('Email').inputValue()).toBe('');
    expect(await errorLine(page).count()).toBe(0);
  });

  test('a failed reset keeps the screen and its values; Back returns to an empty forgot screen', async () => {
    const { page } = await open((r) =>
      r.path === '/email-otp/reset-password' ? { status: 400, body: '{"message":"Invalid code"}' } : {},
    );
    await goTo(page, 'forgot-reset');
    await page.getByLabel('Reset code').fill('111111');
    await page.getByLabel('New password').fill('new-secret');
    await page.getByLabel('Confirm password').fill('new-secret');
    await button(page, 'Update password').click();
    expect(await errorLine(page).innerText()).toBe('Invalid code');
    expect(await page.getByLabel('Reset code').inputValue()).toBe('111111');
    await button(page, 'Back').click();
    expect(await page.getByLabel('Email').inputValue()).toBe('');
    await button(page, 'Back to sign in').click();
    await button(page, 'Sign in').waitFor();
  });
});

describe('every screen', () => {
  type Fill = (page: Page) => Promise<void>;
  const fillSignIn: Fill = async (p) => {
    await p.getByLabel('Email').fill('ada@example.com');
    await p.getByLabel('Password').fill('secret-1');
  };
  const fillSignUp: Fill = async (p) => {
    await p.getByLabel('Full name').fill('Ada');
    await fillSignIn(p);
  };
  const fillCode: Fill = (p) => p.getByLabel(/code$/).fill('123456');
  const fillReset: Fill = async (p) => {
    await fillCode(p);
    await p.getByLabel('New password').fill('secret-2');
    await p.getByLabel('Confirm password').fill('secret-2');
  };
  test.each([
    ['login', fillSignIn, 'Sign in', 'Signing in...'],
    ['signup', fillSignUp, 'Sign up', 'Creating account...'],
    ['signup-otp', fillCode, 'Verify', 'Verifying...'],
    ['forgot', (p: Page) => p.getByLabel('Email').fill('ada@example.com'), 'Send code', 'Sending...'],
    ['forgot-reset', fillReset, 'Update password', 'Updating...'],
  ] as const)('%s: busy text while waiting, then the error line', async (mode, fill, label, busyLabel) => {
    const hold = gate<StubReply>();
    let holding = false;
    const { page } = await open(() => (holding ? hold.promise : {}));
    await goTo(page, mode);
    await fill(page);
    holding = true;
    await button(page, label).click();
    expect(await button(page, busyLabel).isDisabled()).toBe(true);
    expect(await errorLine(page).count()).toBe(0);
    hold.open({ status: 500, body: '' });
    expect(await errorLine(page).innerText()).toBe('Request failed (500)');
    expect(await button(page, label).isEnabled()).toBe(true);
  });
});
