// Dictations driven through the application controller: hotkey events in, back-end commands, status
// line and indicator messages out, on a fake clock with a fake bridge (no program runs here).
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { controllerFixture, settle, type Fixture, type FixtureOptions } from '../support/controller-fixture';
import { ERROR_MESSAGES, WAIT_MESSAGES } from '../../../web/src/controller/texts';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const SHORTCUT = 'CommandOrControl+Shift+Space';
const AUDIO = [102, 76, 97, 67, 0, 1, 2];

/** A signed-in controller on the dashboard with the default shortcut registered. */
async function ready(options: FixtureOptions = {}) {
  const f = controllerFixture({
    ...options,
    handlers: { get_stored_token: 'tok', stop_recording: () => AUDIO, ...options.handlers },
  });
  await f.controller.start();
  expect(f.controller.state().screen).toBe('dashboard');
  f.bridge.calls.length = 0;
  const key = (state: 'Pressed' | 'Released') =>
    f.bridge.fire(`global-shortcut:${state.toLowerCase()}`, { shortcut: SHORTCUT, state });
  return {
    ...f,
    press: () => key('Pressed'),
    release: () => key('Released'),
    status: () => f.controller.state().status,
    count: (command: string) => f.bridge.callsOf(command).length,
  };
}

/** A back-end answer the test opens by hand. */
function held<T = unknown>() {
  let open!: (v: T) => void;
  let fail!: (e: unknown) => void;
  const promise = new Promise<T>((ok, no) => ((open = ok), (fail = no)));
  return { promise, open, fail };
}

const messages = (f: Fixture) => f.bridge.overlayMessages();
const unlocks = (f: Fixture) =>
  f.bridge.calls.filter((c) => c.command === 'plugin:event|emit' && c.args.event === 'overlay:unlock').length;

describe('press and release', () => {
  test('one dictation: the recording, then its bytes unchanged to the transcription', async () => {
    const f = await ready({ stored: { 'velmora:enhancement_level': 'LIGHT' } });
    f.press();
    await settle();
    expect(f.bridge.commands()).toEqual(['reposition_overlay', 'start_recording']);
    expect(f.status()).toBe('Recording...');
    f.release();
    expect(f.status()).toBe('Transcribing...');
    await settle();
    expect(f.bridge.commands()).toEqual([
      'reposition_overlay',
      'start_recording',
      'stop_recording',
      'keep_recording',
      'transcribe_stream',
    ]);
    expect(f.bridge.callsOf('keep_recording')[0]).toEqual({ audioData: AUDIO, insertMethod: 'typing' });
    const args = f.bridge.callsOf('transcribe_stream')[0];
    expect(args).toEqual({ audioData: AUDIO, enhancementLevel: 'LIGHT', typeDirect: true });
    f.bridge.fire('transcribe:done', { id: '1', polishedText: 'Hello there.', processingMs: 12 });
    await settle();
    expect(f.status()).toBe('Typed: "Hello there."');
    await vi.advanceTimersByTimeAsync(3000);
    expect(f.status()).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('key repeat and a second press while recording start one recording', async () => {
    const f = await ready();
    for (let i = 0; i < 30; i++) f.press();
    await settle();
    expect(f.count('start_recording')).toBe(1);
  });

  test('a release without a press, and a release after a failed start, do nothing', async () => {
    const f = await ready({ handlers: { start_recording: () => Promise.reject('no input device') } });
    f.release();
    await settle();
    expect(f.bridge.commands()).toEqual([]);
    f.press();
    await settle();
    expect(f.status()).toBe('Failed to start recording');
    expect(f.logged()).toContain('Failed to start recording: no input device');
    f.release();
    await settle();
    expect(f.count('stop_recording')).toBe(0);
    expect(messages(f)).toEqual([]);
  });

  test('a release while the start is pending still stops; the status does not go back to recording', async () => {
    const start = held();
    const f = await ready({ handlers: { start_recording: () => start.promise } });
    f.press();
    f.release();
    await settle();
    expect(f.count('stop_recording')).toBe(1);
    start.open(null);
    await settle();
    expect(f.status()).toBe('Transcribing...');
    expect(f.count('transcribe_stream')).toBe(1);
  });

  test("a start that fails after its release says so once, not also 'Transcription failed'", async () => {
    const start = held();
    // The back end answers the two in order: the stop only after the start.
    const stop = () =>
      start.promise.then(
        () => undefined,
        () => Promise.reject('Not recording'),
      );
    const f = await ready({ handlers: { start_recording: () => start.promise, stop_recording: stop } });
    f.press();
    f.release();
    start.fail('device busy');
    await settle();
    expect(f.status()).toBe('Failed to start recording');
    expect(messages(f)).toEqual([]);
  });

  test('a new press cancels the streaming dictation: its outcome and wait messages are dropped', async () => {
    const stream = held();
    const f = await ready({ handlers: { transcribe_stream: () => stream.promise } });
    f.press();
    f.release();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(messages(f)).toHaveLength(1);
    f.press();
    await settle();
    expect(f.status()).toBe('Recording...');
    await vi.advanceTimersByTimeAsync(9_000);
    stream.open(null);
    f.bridge.fire('transcribe:done', { polishedText: 'old words' });
    f.bridge.fire('transcribe:error', 'old failure');
    await settle();
    expect(messages(f)).toHaveLength(1);
    expect(f.status()).toBe('Recording...');
  });

  test("a silent recording: 'Transcription failed' and an error message for 3500 ms", async () => {
    const f = await ready({ handlers: { stop_recording: () => Promise.reject('SILENT_RECORDING') } });
    f.press();
    f.release();
    await settle();
    expect(f.status()).toBe('Transcription failed');
    expect(f.logged()).toContain('Failed to stop recording: SILENT_RECORDING');
    expect(messages(f)).toEqual([{ text: ERROR_MESSAGES[0], durationMs: 3500 }]);
    expect(f.count('transcribe_stream')).toBe(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect(f.status()).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('wait messages at 10 s, then every 3 s, with a spinner, until the stream is accepted', async () => {
    const stream = held();
    const f = await ready({ handlers: { transcribe_stream: () => stream.promise } });
    f.press();
    f.release();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(messages(f)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(messages(f)).toEqual([{ text: WAIT_MESSAGES[0], showSpinner: true }]);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(messages(f)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1 + 3_000);
    expect(messages(f)).toHaveLength(3);
    stream.open(null);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(messages(f)).toHaveLength(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('the random draw picks the message: the last of each list at the top of the range', async () => {
    const f = await ready({
      random: () => 0.9999,
      handlers: { transcribe_stream: () => Promise.reject('boom') },
    });
    f.press();
    f.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(messages(f)).toEqual([{ text: ERROR_MESSAGES[3], durationMs: 3500 }]);
    f.bridge.fire('transcribe:stt_done', 'matrix');
    expect(messages(f)[1]).toEqual({ text: WAIT_MESSAGES[23], showSpinner: true, durationMs: 0 });
  });
});

describe('failed transcriptions', () => {
  test.each([
    ['API error (401 Unauthorized): token revoked', true],
    ['Not Authenticated', true],
    ['not authenticated', true],
    ['Session EXPIRED', true],
    ['expired', true],
    ['API error (500 Internal Server Error): boom', false],
    ['error sending request: connection refused', false],
    ['', false],
  ])('%j → session expired: %s', async (error, expired) => {
    // A user who never changed a preference: still a guest session after the expiry, not the onboarding.
    const f = await ready({ handlers: { transcribe_stream: () => Promise.reject(error) } });
    f.press();
    f.release();
    await settle();
    if (expired) {
      expect(f.status()).toBe('Sessie verlopen, opnieuw inloggen...');
      expect(messages(f)).toEqual([]);
      f.bridge.handlers.get_stored_token = null;
      await vi.advanceTimersByTimeAsync(1_999);
      expect(f.bridge.callsOf('set_auth_token')).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(f.bridge.callsOf('set_auth_token')[0]).toEqual({ token: null });
      // A new guest session and the hotkey registered again (which clears the status).
      expect(f.controller.state()).toMatchObject({ screen: 'dashboard', guest: true, status: null });
      expect(f.bridge.callsOf('plugin:global-shortcut|register')).toEqual([{ shortcut: SHORTCUT }]);
    } else {
      expect(f.status()).toBe('Transcription failed');
      expect(f.logged()).toContain(`Failed to transcribe: ${error}`);
      expect(messages(f)).toEqual([{ text: ERROR_MESSAGES[0], durationMs: 3500 }]);
      await vi.advanceTimersByTimeAsync(3000);
      expect(f.status()).toBeNull();
    }
  });

  test("a stream error event: 'Error: ' and the text, an error message on the indicator", async () => {
    const f = await ready();
    f.press();
    f.release();
    await settle();
    f.bridge.fire('transcribe:error', 'Transcriptie timeout — probeer het opnieuw');
    expect(f.status()).toBe('Error: Transcriptie timeout — probeer het opnieuw');
    expect(messages(f)).toEqual([{ text: ERROR_MESSAGES[0], durationMs: 3500 }]);
  });
});

describe('outcome texts', () => {
  const text = (n: number) => 'abcdefghij'.repeat(6).slice(0, n);
  test.each([
    [39, 40, false],
    [40, 40, false],
    [41, 40, true],
    [49, 50, false],
    [50, 50, false],
    [51, 50, true],
  ])("a text of %i characters cut to %i: '...' %s", async (length, n, cut) => {
    const f = await ready();
    const shown = cut ? text(length).slice(0, n) + '...' : text(length);
    if (n === 40) {
      f.bridge.fire('transcribe:stt_done', text(length));
      expect(f.status()).toBe(`Recognized: "${shown}"`);
    } else {
      f.bridge.fire('transcribe:done', { polishedText: text(length) });
      await settle();
      expect(f.status()).toBe(`Typed: "${shown}"`);
    }
  });

  test('insert method clipboard: typeDirect false, the text on the clipboard', async () => {
    const f = await ready({ stored: { 'velmora:insert_method': 'clipboard' } });
    f.press();
    f.release();
    await settle();
    expect(f.bridge.callsOf('transcribe_stream')[0].typeDirect).toBe(false);
    f.bridge.fire('transcribe:done', { polishedText: 'Dear Sir,' });
    await settle();
    expect(f.bridge.callsOf('plugin:clipboard|write_text')).toEqual([{ text: 'Dear Sir,' }]);
    expect(f.status()).toBe('Copied to clipboard: "Dear Sir,"');

    f.bridge.handlers['plugin:clipboard|write_text'] = () => Promise.reject('no clipboard');
    f.bridge.fire('transcribe:done', { polishedText: 'again' });
    await settle();
    expect(f.status()).toBe('Transcription done (failed to copy)');
    expect(f.logged()).toContain('Failed to copy to clipboard: no clipboard');
  });

  test('typing that failed: the whole text goes to the clipboard and the user is told', async () => {
    const f = await ready();
    f.press();
    f.release();
    await settle();
    f.bridge.fire('transcribe:type_failed', 'cannot open the X display');
    f.bridge.fire('transcribe:done', { polishedText: 'Words that must not be lost.' });
    await settle();
    expect(f.bridge.callsOf('plugin:clipboard|write_text')).toEqual([
      { text: 'Words that must not be lost.' },
    ]);
    expect(f.status()).toBe('Could not type — copied to clipboard: "Words that must not be lost."');
    expect(messages(f)).toEqual([{ text: ERROR_MESSAGES[0], durationMs: 3500 }]);
    // The next dictation types again.
    f.press();
    f.release();
    await settle();
    f.bridge.fire('transcribe:done', { polishedText: 'fine' });
    await settle();
    expect(f.status()).toBe('Typed: "fine"');
  });

  test('whatever the service sends, the page stays up and shows plain text', async () => {
    const f = await ready();
    const odd = [
      null,
      42,
      { a: 1 },
      [1, 2],
      '',
      '\u0000\u0007\u001b[2J\r\n',
      'x'.repeat(5_000_000),
      '{not json',
    ];
    for (const payload of odd) {
      f.bridge.fire('transcribe:stt_done', payload);
      f.bridge.fire('transcribe:done', payload);
      f.bridge.fire('transcribe:done', { polishedText: payload });
      f.bridge.fire('transcribe:error', payload);
      f.bridge.fire('transcribe:type_failed', payload);
      f.bridge.fire('overlay:open-url', payload);
      await settle();
      expect(typeof f.status()).toBe('string');
    }
    expect(f.status()!.length).toBeLessThan(100);
    f.bridge.fire('transcribe:done', { polishedText: 'y'.repeat(5_000_000) });
    await settle();
    expect(f.status()).toBe(`Typed: "${'y'.repeat(50)}..."`);
    expect(f.bridge.callsOf('plugin:opener|open_url')).toEqual([
      { url: '' },
      { url: '\u0000\u0007\u001b[2J\r\n' },
      { url: 'x'.repeat(5_000_000) },
      { url: '{not json' },
    ]);
  });
});

describe('test run of indicator messages', () => {
  test("'matrix' in any case starts 60 s of wait messages; a press ends it at once", async () => {
    const f = await ready();
    f.bridge.fire('transcribe:stt_done', 'Enter the MaTrIx');
    expect(f.logged()).toContain('[TEST] Matrix trigger — showing messages for 60s');
    expect(messages(f)).toEqual([{ text: WAIT_MESSAGES[0], showSpinner: true, durationMs: 0 }]);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(messages(f)).toHaveLength(20);
    expect(unlocks(f)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(unlocks(f)).toBe(1);
    expect(vi.getTimerCount()).toBe(0);

    f.bridge.fire('transcribe:stt_done', 'matrix');
    await vi.advanceTimersByTimeAsync(6_000);
    f.press();
    await settle();
    expect(unlocks(f)).toBe(2);
    const shown = messages(f).length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(messages(f)).toHaveLength(shown);
  });
});

describe('storms', () => {
  test('100 presses and releases in 2 s, stray releases and repeats: one consistent end, nothing left running', async () => {
    let seed = 7;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const f = await ready({
      handlers: {
        // The back end takes a little while for each command, as the real one does.
        start_recording: () => new Promise((ok) => setTimeout(ok, random() * 30)),
        stop_recording: () => new Promise((ok) => setTimeout(() => ok(AUDIO), random() * 30)),
        transcribe_stream: () => new Promise((ok) => setTimeout(ok, random() * 300)),
      },
    });
    f.release(); // without a press
    for (let i = 0; i < 100; i++) {
      f.press();
      if (random() < 0.5) f.press(); // key repeat
      await vi.advanceTimersByTimeAsync(random() * 10);
      f.release();
      if (random() < 0.2) f.release();
      await vi.advanceTimersByTimeAsync(random() * 10);
    }
    await vi.advanceTimersByTimeAsync(5_000);
    expect(f.count('start_recording')).toBe(100);
    expect(f.count('stop_recording')).toBe(100);
    // A recording whose dictation a new press cancelled while it was being stopped is dropped;
    // the last one is always sent.
    expect(f.count('transcribe_stream')).toBeGreaterThan(0);
    expect(f.bridge.commands().at(-1)).toBe('transcribe_stream');
    expect(f.status()).toBe('Transcribing...');
    // Only the last dictation may speak now.
    f.bridge.fire('transcribe:done', { polishedText: 'last' });
    await settle();
    expect(f.status()).toBe('Typed: "last"');
    await vi.advanceTimersByTimeAsync(70_000);
    expect(f.status()).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
    // And the hotkey still works.
    f.press();
    await vi.advanceTimersByTimeAsync(100);
    expect(f.status()).toBe('Recording...');
  });

  test('dispose leaves no timers behind mid-dictation', async () => {
    const f = await ready({ handlers: { transcribe_stream: () => new Promise(() => undefined) } });
    f.bridge.fire('transcribe:stt_done', 'matrix');
    f.press();
    f.release();
    await vi.advanceTimersByTimeAsync(12_000);
    f.controller.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the session ends while the hotkey is held', () => {
  const EXPIRED = 'Sessie verlopen, opnieuw inloggen...';
  type Ready = Awaited<ReturnType<typeof ready>>;
  type Step = {
    /** Answers of transcribe_stream in turn: refused at once as expired, or held until the test says. */
    streams: ('refused' | 'held')[];
    run: (f: Ready, stream: ReturnType<typeof held>[]) => Promise<void>;
    /** What the sign-out leads to: the onboarding (the user's own), else a guest dashboard (expiry). */
    screen: 'onboarding' | 'dashboard';
    stops: number;
    transcribes: number;
    /** Whether the held recording was ended without a transcription (the indicator is told). */
    cancelled: boolean;
  };
  const expiry = async (f: Ready) => {
    f.press();
    f.release();
    await settle();
    expect(f.status()).toBe(EXPIRED);
  };

  test.each<[string, Step]>([
    [
      'sign-out while the key is held: the recording is dropped, never sent',
      {
        streams: [],
        run: async (f) => {
          f.press();
          await settle();
          await f.controller.signOut();
          f.release();
        },
        screen: 'onboarding',
        stops: 1,
        transcribes: 0,
        cancelled: true,
      },
    ],
    [
      'sign-out while a transcription streams: its refusal afterwards is no expired session',
      {
        streams: ['held'],
        run: async (f, stream) => {
          f.press();
          f.release();
          await settle();
          await f.controller.signOut();
          stream[0].fail('API error (401 Unauthorized): no token');
        },
        screen: 'onboarding',
        stops: 1,
        transcribes: 1,
        cancelled: false,
      },
    ],
    [
      'a press while the sign-out clears the token starts nothing',
      {
        streams: [],
        run: async (f) => {
          const clearing = held<null>();
          f.bridge.handlers.set_auth_token = () => clearing.promise;
          const out = f.controller.signOut();
          await settle();
          f.press();
          f.release();
          await settle();
          clearing.open(null);
          await out;
        },
        screen: 'onboarding',
        stops: 0,
        transcribes: 0,
        cancelled: false,
      },
    ],
    [
      'expired, then a key pressed within the 2 s and held at the sign-out',
      {
        streams: ['refused'],
        run: async (f) => {
          await expiry(f);
          await vi.advanceTimersByTimeAsync(1_000);
          f.press();
          await vi.advanceTimersByTimeAsync(1_000); // the sign-out
          f.release();
        },
        screen: 'dashboard',
        stops: 2,
        transcribes: 1,
        cancelled: true,
      },
    ],
    [
      'expired, then a dictation within the 2 s whose refusal comes after the sign-out',
      {
        streams: ['refused', 'held'],
        run: async (f, stream) => {
          await expiry(f);
          await vi.advanceTimersByTimeAsync(500);
          f.press();
          f.release();
          await vi.advanceTimersByTimeAsync(1_500); // the sign-out
          stream[1].fail('Session expired');
        },
        screen: 'dashboard',
        stops: 2,
        transcribes: 2,
        cancelled: false,
      },
    ],
    [
      'expired, then a dictation refused within the 2 s as well',
      {
        streams: ['refused', 'refused'],
        run: async (f) => {
          await expiry(f);
          await vi.advanceTimersByTimeAsync(500);
          await expiry(f);
        },
        screen: 'dashboard',
        stops: 2,
        transcribes: 2,
        cancelled: false,
      },
    ],
  ])('%s', async (_name, step) => {
    const stream = step.streams.map(() => held());
    let n = 0;
    const f = await ready({
      handlers: {
        transcribe_stream: () => {
          const i = n++;
          return step.streams[i] === 'refused'
            ? Promise.reject('API error (401 Unauthorized)')
            : stream[i].promise;
        },
      },
    });
    // No stored session after the sign-out, and no preference changed: the user's own sign-out
    // shows the introduction; an expired session comes back as a guest.
    f.bridge.handlers.get_stored_token = null;
    const statuses: (string | null)[] = [];
    f.controller.subscribe((s) => statuses.push(s.status));

    await step.run(f, stream);
    await vi.advanceTimersByTimeAsync(10_000);

    expect(f.bridge.callsOf('set_auth_token').filter((a) => a.token === null)).toHaveLength(1);
    expect(f.controller.state()).toMatchObject({ screen: step.screen, guest: step.screen === 'dashboard' });
    expect(f.count('stop_recording')).toBe(step.stops);
    expect(f.count('transcribe_stream')).toBe(step.transcribes);
    expect(unlocks(f) > 0).toBe(step.cancelled);
    if (step.screen === 'onboarding') expect(statuses.includes(EXPIRED)).toBe(false);
    else expect(f.status()).toBeNull();
    expect(f.logged().filter((l) => l.startsWith('Failed to transcribe'))).toEqual([]);
  });
});
