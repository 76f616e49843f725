// What the screens reach through the controller: the service's account and user-data requests,
// with the session token the controller adds (fake bridge and account service, fake clock).
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { controllerFixture } from '../support/controller-fixture';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const ROW = { id: 'a', polishedText: 'x', rawTranscript: 'x', createdAt: '', status: 'COMPLETED' };

describe('account requests of the screens', () => {
  test("sign-up sends the current session's token along, and none without a session", async () => {
    const f = controllerFixture({ stored: { 'velmora:autostart': 'true' } });
    await f.controller.account.signUp('a@b.test', 'secret-1', 'Ada');
    await f.controller.start(); // a guest session now
    await f.controller.account.signUp('a@b.test', 'secret-1', 'Ada');
    expect(vi.mocked(f.account.signUpEmail).mock.calls).toEqual([
      ['a@b.test', 'secret-1', 'Ada', null],
      ['a@b.test', 'secret-1', 'Ada', 'guest-token'],
    ]);
  });

  test.each([
    // live token, service answer → what the dashboard gets, whether the service was asked, log line
    ['no session', null, [ROW], null, false, undefined],
    ['a list', 'tok', [ROW], [ROW], true, undefined],
    ['an answer without a list', 'tok', undefined, null, true, 'Transcriptions answer without a list'],
  ] as const)('recent transcriptions, %s', async (_name, token, answer, expected, asked, line) => {
    const f = controllerFixture({
      handlers: { get_auth_token: token },
      account: { recentTranscriptions: vi.fn(async () => (answer ? [...answer] : undefined)) },
    });
    expect(await f.controller.account.recentTranscriptions()).toEqual(expected);
    expect(f.account.recentTranscriptions).toHaveBeenCalledTimes(asked ? 1 : 0);
    if (asked) expect(f.account.recentTranscriptions).toHaveBeenCalledWith('tok');
    if (line) expect(f.logged().some((l) => l.startsWith(line))).toBe(true);
  });

  test("feedback goes with the live token, or none; deletion without one is refused: 'Not signed in'", async () => {
    const f = controllerFixture({ handlers: { get_auth_token: null } });
    await f.controller.account.sendFeedback('bug', 'hi', true);
    await expect(f.controller.account.deleteAccount()).rejects.toThrow('Not signed in');
    expect(vi.mocked(f.account.deleteUser).mock.calls).toEqual([]);

    f.bridge.handlers.get_auth_token = 'tok';
    await f.controller.account.sendFeedback('bug', 'hi', false);
    await f.controller.account.deleteAccount();
    expect(vi.mocked(f.account.sendFeedback).mock.calls).toEqual([
      ['', 'bug', 'hi', true],
      ['tok', 'bug', 'hi', false],
    ]);
    expect(vi.mocked(f.account.deleteUser).mock.calls).toEqual([['tok']]);
  });
});
