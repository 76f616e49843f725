// Kept recordings through the application controller: what each end of a dictation does with
// its recording, the failed-dictations list, retry and discard, and who removes them all.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { controllerFixture, settle, type FixtureOptions } from '../support/controller-fixture';
import { KEPT_NOTE, keptFate, type DictationEnd } from '../../../web/src/controller/kept';
import type { KeptRecording } from '../../../web/src/backend';

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const SHORTCUT = 'CommandOrControl+Shift+Space';
const AUDIO = [102, 76, 97, 67, 9];

const record = (id: string, extra: Partial<KeptRecording> = {}): KeptRecording => ({
  id,
  createdMs: 1_700_000_000_000,
  durationMs: 4_000,
  insertMethod: 'typing',
  outcome: 'sending',
  bytes: 1000,
  readable: true,
  ...extra,
});

/** A signed-in dashboard over a fake data folder: `disk` is what `list_kept` answers. */
async function ready(options: FixtureOptions & { disk?: KeptRecording[] } = {}) {
  const disk = new Map((options.disk ?? []).map((r) => [r.id, r]));
  let next = 1;
  const f = controllerFixture({
    ...options,
    handlers: {
      get_stored_token: 'tok',
      stop_recording: () => AUDIO,
      keep_recording: () => {
        const r = record(`k${next++}`);
        disk.set(r.id, r);
        return r;
      },
      list_kept: () => [...disk.values()],
      mark_kept: ({ id, outcome }: Record<string, unknown>) =>
        void disk.set(String(id), { ...disk.get(String(id))!, outcome: String(outcome) }),
      discard_kept: ({ id }: Record<string, unknown>) => void disk.delete(String(id)),
      discard_all_kept: () => disk.clear(),
      ...options.handlers,
    },
  });
  await f.controller.start();
  await settle();
  f.bridge.calls.length = 0;
  const key = (state: 'Pressed' | 'Released') =>
    f.bridge.fire(`global-shortcut:${state.toLowerCase()}`, { shortcut: SHORTCUT, state });
  const dictate = async () => {
    key('Pressed');
    key('Released');
    await settle();
  };
  return { ...f, disk, key, dictate, state: () => f.controller.state() };
}

test('the fate of a kept recording for every end of a dictation', () => {
  const table: [DictationEnd, ReturnType<typeof keptFate>][] = [
    ['typed', 'remove'],
    ['copied', 'remove'],
    ['typing-failed-copied', 'remove'],
    ['typing-failed-not-copied', 'keep'],
    ['copy-failed', 'keep'],
    ['error-event', 'keep'],
    ['unreachable', 'keep'],
    ['session-expired', 'keep'],
    ['cancelled', 'remove'],
    ['silent', 'none'],
  ];
  for (const [end, fate] of table) expect([end, keptFate(end)]).toEqual([end, fate]);
});

describe('each end of a dictation, through the controller', () => {
  type Case = {
    name: string;
    options?: FixtureOptions;
    /** What happens after the release. */
    then?: (f: Awaited<ReturnType<typeof ready>>) => Promise<void> | void;
    kept: boolean;
    status: string | null;
  };
  const done = (text: string) => (f: Awaited<ReturnType<typeof ready>>) =>
    void f.bridge.fire('transcribe:done', { polishedText: text });
  const cases: Case[] = [
    { name: 'done and typed', then: done('Hello.'), kept: false, status: 'Typed: "Hello."' },
    {
      name: 'done and copied',
      options: { stored: { 'velmora:insert_method': 'clipboard' } },
      then: done('Hi.'),
      kept: false,
      status: 'Copied to clipboard: "Hi."',
    },
    {
      name: 'typing failed, the text copied',
      then: (f) => {
        f.bridge.fire('transcribe:type_failed', 'no display');
        f.bridge.fire('transcribe:done', { polishedText: 'Saved.' });
      },
      kept: false,
      status: 'Could not type — copied to clipboard: "Saved."',
    },
    {
      name: 'typing failed and the clipboard too',
      options: { handlers: { 'plugin:clipboard|write_text': () => Promise.reject('no clipboard') } },
      then: (f) => {
        f.bridge.fire('transcribe:type_failed', 'no display');
        f.bridge.fire('transcribe:done', { polishedText: 'Lost?' });
      },
      kept: true,
      status: 'Could not type the text (failed to copy)',
    },
    {
      name: 'the focus moved mid-stream: the whole text copied',
      then: (f) => {
        f.bridge.fire('transcribe:focus_moved');
        f.bridge.fire('transcribe:done', { polishedText: 'Not in the other window.' });
      },
      kept: false,
      status:
        'Focus moved to another window — typing stopped, copied to clipboard: "Not in the other window."',
    },
    {
      name: 'the focus moved and the clipboard failed',
      options: { handlers: { 'plugin:clipboard|write_text': () => Promise.reject('no clipboard') } },
      then: (f) => {
        f.bridge.fire('transcribe:focus_moved');
        f.bridge.fire('transcribe:done', { polishedText: 'x' });
      },
      kept: true,
      status: 'Focus moved to another window — typing stopped (failed to copy)',
    },
    {
      name: 'an error event',
      then: (f) => void f.bridge.fire('transcribe:error', 'recogniser failed'),
      kept: true,
      status: 'Error: recogniser failed',
    },
    {
      name: 'service unreachable',
      options: {
        handlers: { transcribe_stream: () => Promise.reject('error sending request: connection refused') },
      },
      kept: true,
      status: 'Transcription failed',
    },
    {
      name: '401',
      options: {
        handlers: { transcribe_stream: () => Promise.reject('API error (401 Unauthorized): expired') },
      },
      kept: true,
      status: 'Sessie verlopen, opnieuw inloggen...',
    },
    {
      name: 'cancelled by the next press',
      then: async (f) => {
        f.key('Pressed');
        await settle();
      },
      kept: false,
      status: 'Recording...',
    },
  ];
  test.each(cases)('$name', async (c) => {
    const f = await ready(c.options);
    await f.dictate();
    const method = f.state().prefs.insertMethod;
    expect(f.bridge.callsOf('keep_recording')).toEqual([{ audioData: AUDIO, insertMethod: method }]);
    // Kept before it is sent.
    const order = f.bridge.commands((x) => x === 'keep_recording' || x === 'transcribe_stream');
    expect(order).toEqual(['keep_recording', 'transcribe_stream']);
    await c.then?.(f);
    await settle();
    expect(f.disk.has('k1')).toBe(c.kept);
    expect(f.state().kept.map((r) => r.id)).toEqual(c.kept ? ['k1'] : []);
    expect(f.state().status).toBe(c.status);
    expect(f.state().statusNote).toBe(c.kept ? KEPT_NOTE : null);
    if (c.kept) expect(f.disk.get('k1')!.outcome === 'sending').toBe(false);
  });

  test('a silent recording is never kept', async () => {
    const f = await ready({ handlers: { stop_recording: () => Promise.reject('SILENT_RECORDING') } });
    await f.dictate();
    expect(f.bridge.callsOf('keep_recording')).toEqual([]);
    expect(f.state().status).toBe('Transcription failed');
    expect(f.state().statusNote).toBeNull();
  });

  test('keeping turned off: nothing is kept, the dictation goes on', async () => {
    const f = await ready({ stored: { 'velmora:keep_recordings': 'false' } });
    await f.dictate();
    expect(f.bridge.callsOf('keep_recording')).toEqual([]);
    expect(f.bridge.callsOf('transcribe_stream')).toHaveLength(1);
  });

  test('a data folder that cannot be written: said once on the dashboard, the dictation goes on', async () => {
    const f = await ready({
      handlers: { keep_recording: () => Promise.reject('Could not keep the recording: Permission denied') },
    });
    await f.dictate();
    expect(f.bridge.callsOf('transcribe_stream')).toHaveLength(1);
    expect(f.state().keepFailed).toBe('Could not keep the recording: Permission denied');
    f.bridge.fire('transcribe:error', 'boom');
    await settle();
    expect(f.state().statusNote).toBeNull(); // nothing was kept, so nothing is promised
  });
});

describe('the failed-dictations list', () => {
  test('recordings left by an earlier run are listed at start-up', async () => {
    const f = await ready({ disk: [record('100-aa'), record('50-bb', { readable: false })] });
    expect(f.state().kept.map((r) => [r.id, r.readable])).toEqual([
      ['100-aa', true],
      ['50-bb', false],
    ]);
  });

  test('retry: the words go to the clipboard and the recent list, never typed; the file goes', async () => {
    const f = await ready({
      disk: [record('100-aa')],
      handlers: { retry_kept: () => ({ polishedText: 'Said once, kept safe.', rawTranscript: 'said once' }) },
    });
    const version = f.state().recentVersion;
    expect(await f.controller.retryKept('100-aa')).toBe(true);
    expect(f.bridge.callsOf('retry_kept')).toEqual([{ id: '100-aa', enhancementLevel: 'STANDARD' }]);
    expect(f.bridge.callsOf('plugin:clipboard|write_text')).toEqual([{ text: 'Said once, kept safe.' }]);
    expect(f.bridge.commands((c) => c === 'type_text' || c === 'transcribe_stream')).toEqual([]);
    expect(f.state().status).toBe('Retried — copied to clipboard: "Said once, kept safe."');
    expect(f.state().recentVersion).toBe(version + 1);
    expect(f.state().kept).toEqual([]);
    expect(f.state().retrying).toBeNull();
  });

  test('a retry that fails, or whose text cannot be copied, keeps the recording', async () => {
    const f = await ready({
      disk: [record('100-aa')],
      handlers: { retry_kept: () => Promise.reject('error sending request: connection refused') },
    });
    expect(await f.controller.retryKept('100-aa')).toBe(false);
    expect(f.state().status).toBe('Retry failed: error sending request: connection refused');
    expect(f.disk.get('100-aa')!.outcome).toBe('error sending request: connection refused');
    expect(f.state().kept).toHaveLength(1);

    f.bridge.handlers.retry_kept = () => ({ polishedText: 'x' });
    f.bridge.handlers['plugin:clipboard|write_text'] = () => Promise.reject('no clipboard');
    expect(await f.controller.retryKept('100-aa')).toBe(false);
    expect(f.disk.has('100-aa')).toBe(true);
    expect(f.state().status).toBe('Retry worked but the text could not be copied — the recording stays');
  });

  test('discard removes one; signing out removes all; an expired session keeps them', async () => {
    const f = await ready({ disk: [record('100-aa'), record('90-bb')] });
    expect(await f.controller.discardKept('100-aa')).toBe(true);
    expect(f.state().kept.map((r) => r.id)).toEqual(['90-bb']);

    f.bridge.handlers.transcribe_stream = () => Promise.reject('API error (401 Unauthorized): expired');
    f.bridge.handlers.get_stored_token = null;
    await f.dictate();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(f.bridge.callsOf('discard_all_kept')).toEqual([]);
    expect(
      f
        .state()
        .kept.map((r) => r.id)
        .sort(),
    ).toEqual(['90-bb', 'k1']);

    await f.controller.signOut();
    expect(f.bridge.callsOf('discard_all_kept')).toHaveLength(1);
    expect(f.state().kept).toEqual([]);
  });
});

describe("the tray's retry entry", () => {
  test('shown while a recording can be sent, hidden when none can; it retries the newest', async () => {
    const f = await ready({
      disk: [record('50-old'), record('90-new'), record('99-bad', { readable: false })],
      handlers: { retry_kept: () => ({ polishedText: 'From the tray.' }) },
    });
    // Told once at start-up (before the fixture's call log was cleared), not again while unchanged.
    expect(f.bridge.callsOf('set_tray_retry')).toEqual([]);
    f.disk.delete('50-old');
    await f.controller.discardKept('50-old');
    f.bridge.fire('tray:retry-last');
    await settle();
    expect(f.bridge.callsOf('retry_kept')).toEqual([{ id: '90-new', enhancementLevel: 'STANDARD' }]);
    expect(f.state().status).toBe('Retried — copied to clipboard: "From the tray."');
    // Only the damaged one is left: the entry goes.
    expect(f.bridge.callsOf('set_tray_retry')).toEqual([{ available: false }]);
  });

  test('at start-up the entry follows what an earlier run left', async () => {
    for (const [disk, available] of [
      [[record('1-a')], true],
      [[record('1-a', { readable: false })], false],
      [[], false],
    ] as const) {
      const f = controllerFixture({
        handlers: { get_stored_token: 'tok', list_kept: () => [...disk] },
      });
      await f.controller.start();
      await settle();
      expect(f.bridge.callsOf('set_tray_retry')).toEqual([{ available }]);
      f.controller.dispose();
    }
  });
});
