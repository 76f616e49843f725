// One dictation from hotkey down to the text in place: recording, transcription, the outcome in
// the status line and on the indicator, and the test run of indicator messages.
import { errorText, type Backend } from '../backend';
import type { KeyValueStore, Logger } from '../session';
import { KEPT_NOTE, keptFate, type DictationEnd, type Kept } from './kept';
import { storedInsertMethod } from './prefs';
import { ERROR_MESSAGES, STATUS, WAIT_MESSAGES, meansSessionExpired, pick, quoted } from './texts';
import type { Timer, Timers } from './timers';
import type { Preferences } from './types';

const WAIT_FIRST_MS = 10_000;
const WAIT_EVERY_MS = 3_000;
const STATUS_CLEAR_MS = 3_000;
const ERROR_MESSAGE_MS = 3_500;
const TEST_RUN_MS = 60_000;
const SIGN_OUT_DELAY_MS = 2_000;

export type DictationDeps = {
  backend: Backend;
  storage: KeyValueStore;
  timers: Timers;
  random: () => number;
  log: Logger;
  prefs: () => Preferences;
  setStatus: (status: string | null) => void;
  /** Empties the status line `ms` from now, whatever it shows by then. */
  clearStatusAfter: (ms: number) => void;
  /** The service no longer accepts the session. */
  signOut: () => Promise<void>;
  /** Kept recordings: each dictation's recording is kept until its words have arrived. */
  kept: Kept;
  /** Adds a second line under the status line (cleared with it). */
  setStatusNote: (note: string | null) => void;
};

/**
 * Made at each release; cancelled by the next press, after which its outcome is dropped. `session`
 * is the session it was sent in: a refusal that comes after that session ended is no expiry.
 */
type Dictation = {
  cancelled: boolean;
  wait: Timer | null;
  typeFailed: string | null;
  /** The focus left the window of the release: typing stopped, the text goes to the clipboard. */
  focusMoved: boolean;
  session: number;
  /** The kept recording's id (null: not kept), once it is written. */
  kept: Promise<string | null>;
  /** The kept recording's fate was decided. */
  settled: boolean;
};
/** One press: whether its recording failed to start. */
type Press = { failed: boolean };

const asText = (value: unknown): string => (typeof value === 'string' ? value : '');

export function createDictation(d: DictationDeps) {
  const { backend, timers, log } = d;
  let recording = false;
  let press: Press | null = null;
  let current: Dictation | null = null;
  let testRun: { repeat: Timer | null; end: Timer } | null = null;
  /** The sign-out that follows a refused session, while it is waiting. */
  let expiredSignOut: Timer | null = null;
  /** Counts the sessions that ended; see `endSession`. */
  let session = 0;
  /** Between the end of a session and the next hotkey registration, presses start nothing. */
  let closed = false;

  const live = (x: Dictation | null) => !x?.cancelled;

  /** Decides the kept recording's fate once per dictation; a kept one adds its line to the status. */
  const settle = async (x: Dictation, end: DictationEnd, failure?: string): Promise<void> => {
    if (x.settled) return;
    x.settled = true;
    const id = await x.kept;
    await d.kept.settle(id, end, failure);
    if (id && keptFate(end) === 'keep' && current === x) d.setStatusNote(KEPT_NOTE);
  };

  const showError = () =>
    void backend
      .overlayMessage({ text: pick(ERROR_MESSAGES, d.random), durationMs: ERROR_MESSAGE_MS })
      .catch(() => undefined);
  const showWait = (durationMs?: number) =>
    void backend
      .overlayMessage({
        text: pick(WAIT_MESSAGES, d.random),
        showSpinner: true,
        ...(durationMs === undefined ? {} : { durationMs }),
      })
      .catch(() => undefined);

  const failed = () => {
    d.setStatus(STATUS.failed);
    showError();
    d.clearStatusAfter(STATUS_CLEAR_MS);
  };

  const stopWait = (x: Dictation) => {
    timers.cancel(x.wait);
    x.wait = null;
  };

  const startWait = (x: Dictation) => {
    const tick = (ms: number) => {
      x.wait = timers.after(ms, () => {
        if (x.cancelled) return;
        showWait();
        tick(WAIT_EVERY_MS);
      });
    };
    tick(WAIT_FIRST_MS);
  };

  const stopTestRun = (unlock: boolean) => {
    if (!testRun) return;
    timers.cancel(testRun.repeat);
    timers.cancel(testRun.end);
    testRun = null;
    if (unlock) void backend.overlayUnlock().catch(() => undefined);
  };

  const startTestRun = () => {
    log.info('[TEST] Matrix trigger — showing messages for 60s');
    stopTestRun(false);
    const run: { repeat: Timer | null; end: Timer } = {
      repeat: null,
      end: timers.after(TEST_RUN_MS, () => {
        timers.cancel(run.repeat);
        if (testRun === run) testRun = null;
        void backend.overlayUnlock().catch(() => undefined);
      }),
    };
    const tick = () => {
      showWait(0);
      run.repeat = timers.after(WAIT_EVERY_MS, tick);
    };
    testRun = run;
    tick();
  };

  const sessionExpired = () => {
    d.setStatus(STATUS.expired);
    if (expiredSignOut) return;
    expiredSignOut = timers.after(SIGN_OUT_DELAY_MS, () => {
      expiredSignOut = null;
      void d.signOut();
    });
  };

  /** Ends a held key's recording without a transcription; the indicator leaves its recording state. */
  const cancelHeld = async (): Promise<void> => {
    if (!recording) return;
    recording = false;
    press = null;
    d.setStatus(null);
    try {
      await backend.stopRecording();
    } catch (e) {
      log.info('No recording to end:', errorText(e));
    }
    void backend.overlayUnlock().catch(() => undefined);
  };

  /** Hotkey down. */
  const pressKey = (): void => {
    if (recording || closed) return; // key repeat, a second press while recording, or signing out
    recording = true;
    const mine: Press = { failed: false };
    press = mine;
    if (current) {
      current.cancelled = true;
      stopWait(current);
      void settle(current, 'cancelled');
    }
    stopTestRun(true);
    void backend.repositionOverlay().catch(() => undefined);
    backend.startRecording().then(
      () => {
        if (recording && press === mine) d.setStatus(STATUS.recording);
      },
      (e) => {
        mine.failed = true;
        if (press === mine) recording = false;
        log.error('Failed to start recording:', errorText(e));
        d.setStatus(STATUS.startFailed);
      },
    );
  };

  /** Hotkey up. */
  const release = async (): Promise<void> => {
    if (!recording) return;
    recording = false;
    const started = press;
    const x: Dictation = {
      cancelled: false,
      wait: null,
      typeFailed: null,
      focusMoved: false,
      session,
      kept: Promise.resolve(null),
      settled: false,
    };
    current = x;
    d.setStatus(STATUS.transcribing);
    startWait(x);

    let audio: number[];
    try {
      audio = await backend.stopRecording();
    } catch (e) {
      stopWait(x);
      log.error('Failed to stop recording:', errorText(e));
      // A start that failed has said so already; its release only finds nothing recorded.
      if (!x.cancelled && !started?.failed) failed();
      return;
    }
    if (x.cancelled) {
      stopWait(x);
      return;
    }
    // Kept before it is sent: whatever happens to the upload or to this program, it can be sent again.
    const method = d.prefs().insertMethod;
    if (d.prefs().keepRecordings) x.kept = d.kept.keep(audio, method);
    await x.kept;
    if (x.cancelled) {
      stopWait(x);
      void settle(x, 'cancelled');
      return;
    }
    try {
      await backend.transcribeStream(audio, d.prefs().enhancementLevel, d.prefs().insertMethod === 'typing');
      stopWait(x);
    } catch (e) {
      stopWait(x);
      if (x.cancelled) return;
      const text = errorText(e);
      if (meansSessionExpired(text)) {
        if (x.session === session) sessionExpired();
        else log.info('Transcription refused after its session ended:', text);
        await settle(x, 'session-expired', text);
        return;
      }
      log.error('Failed to transcribe:', text);
      failed();
      await settle(x, 'unreachable', text);
    }
  };

  return {
    isRecording: () => recording,
    press: pressKey,
    release,

    /** The hotkey went away while held (a new registration): end the recording as a release. */
    abandon: async (): Promise<void> => {
      if (recording) await release();
    },

    /**
     * The session ends (sign-out), before its token goes: a held key's recording is dropped unsent
     * (sent without a token it would read as an expired session and sign out once more), a waiting
     * sign-out of an expired session is not needed any more, a refusal of a transcription still on
     * its way no longer counts as expiry, and presses start nothing until `open`.
     */
    endSession: async (): Promise<void> => {
      session++;
      closed = true;
      timers.cancel(expiredSignOut);
      expiredSignOut = null;
      await cancelHeld();
    },

    /** A hotkey registration: presses start dictations again. */
    open(): void {
      closed = false;
    },

    onSttDone(payload: unknown): void {
      const text = asText(payload);
      if (live(current)) d.setStatus(`Recognized: ${quoted(text, 40)}`);
      if (text.toLowerCase().includes('matrix')) startTestRun();
    },

    onFocusMoved(): void {
      if (current && !current.cancelled) current.focusMoved = true;
    },

    onTypeFailed(payload: unknown): void {
      if (current && !current.cancelled) current.typeFailed = asText(payload) || 'typing failed';
    },

    async onDone(payload: unknown): Promise<void> {
      const x = current;
      if (!live(x)) return;
      const text = asText((payload as { polishedText?: unknown } | null)?.polishedText);
      const clipboard = storedInsertMethod(d.storage) === 'clipboard';
      let end: DictationEnd = 'typed';
      if (!clipboard && x?.focusMoved) {
        // Nothing more went to the window the focus moved to; the whole text is on the clipboard.
        try {
          await backend.clipboardWrite(text);
          d.setStatus(
            `Focus moved to another window — typing stopped, copied to clipboard: ${quoted(text, 50)}`,
          );
          end = 'typing-failed-copied';
        } catch (e) {
          log.error('Failed to copy to clipboard:', errorText(e));
          d.setStatus('Focus moved to another window — typing stopped (failed to copy)');
          end = 'typing-failed-not-copied';
        }
      } else if (clipboard || x?.typeFailed) {
        try {
          await backend.clipboardWrite(text);
          if (clipboard) d.setStatus(`Copied to clipboard: ${quoted(text, 50)}`);
          else d.setStatus(`Could not type — copied to clipboard: ${quoted(text, 50)}`);
          end = clipboard ? 'copied' : 'typing-failed-copied';
        } catch (e) {
          log.error('Failed to copy to clipboard:', errorText(e));
          d.setStatus(clipboard ? STATUS.copyFailed : 'Could not type the text (failed to copy)');
          end = clipboard ? 'copy-failed' : 'typing-failed-not-copied';
        }
        if (!clipboard) {
          log.error('Failed to type the text:', x?.typeFailed);
          showError();
        }
      } else {
        d.setStatus(`Typed: ${quoted(text, 50)}`);
      }
      d.clearStatusAfter(STATUS_CLEAR_MS);
      if (x)
        await settle(
          x,
          end,
          end === 'typed' || end === 'copied' ? undefined : 'The text could not be put in place',
        );
    },

    onError(payload: unknown): void {
      const x = current;
      if (!x || !live(x)) return;
      d.setStatus(`Error: ${asText(payload) || 'unknown error'}`);
      showError();
      d.clearStatusAfter(STATUS_CLEAR_MS);
      void settle(x, 'error-event', asText(payload) || 'unknown error');
    },

    /** Stops the test run and the current dictation's wait messages (page unload, tests). */
    dispose(): void {
      stopTestRun(false);
      if (current) stopWait(current);
    },
  };
}

export type DictationFlow = ReturnType<typeof createDictation>;
