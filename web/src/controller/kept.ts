// Kept recordings: a dictation's recording is kept on disk from its release until its words have
// arrived, and listed on the dashboard when they did not, to be sent again or discarded. The
// decision of what to do with a kept recording at each end of a dictation is `keptFate`.
import { errorText, type Backend, type KeptRecording } from '../backend';
import type { Logger } from '../session';
import { quoted } from './texts';
import type { Store } from './store';

export type { KeptRecording };

/** How a dictation ended, as far as its recording is concerned. */
export type DictationEnd =
  | 'typed'
  | 'copied'
  /** Typing failed and the whole text went to the clipboard. */
  | 'typing-failed-copied'
  /** Typing failed and so did the clipboard: the words are nowhere. */
  | 'typing-failed-not-copied'
  /** Clipboard mode, and the clipboard refused the text. */
  | 'copy-failed'
  /** The service's stream ended with an error event. */
  | 'error-event'
  /** The service could not be reached or refused the request. */
  | 'unreachable'
  /** The service no longer accepts the session (401). */
  | 'session-expired'
  /** The user pressed again before the words arrived. */
  | 'cancelled'
  /** Nothing was said: the recording was never kept. */
  | 'silent';

/**
 * What happens to the kept recording: `remove` once the words are in place (or the user moved on),
 * `keep` while they are nowhere, `none` where nothing was kept.
 */
export function keptFate(end: DictationEnd): 'remove' | 'keep' | 'none' {
  switch (end) {
    case 'typed':
    case 'copied':
    case 'typing-failed-copied':
    case 'cancelled':
      return 'remove';
    case 'typing-failed-not-copied':
    case 'copy-failed':
    case 'error-event':
    case 'unreachable':
    case 'session-expired':
      return 'keep';
    case 'silent':
      return 'none';
  }
}

export const KEPT_NOTE = 'Recording saved — retry from the dashboard';

export type KeptDeps = {
  backend: Backend;
  store: Store;
  log: Logger;
  enhancementLevel: () => string;
};

export function createKept(d: KeptDeps) {
  const { backend, store, log } = d;
  /** Counts refreshes, so only the newest answer replaces the list. */
  let latest = 0;
  /** What the tray's retry entry shows now (null: not told yet). */
  let trayRetry: boolean | null = null;

  const refresh = async (): Promise<void> => {
    const mine = ++latest;
    try {
      const list = (await backend.listKept()) ?? [];
      if (mine !== latest) return;
      store.update({ kept: list });
      const available = list.some((k) => k.readable);
      if (available !== trayRetry) {
        trayRetry = available;
        await backend.setTrayRetry(available).catch((e) => log.info('No tray entry to show:', errorText(e)));
      }
    } catch (e) {
      log.error('Failed to list kept recordings:', errorText(e));
    }
  };

  const discard = async (id: string): Promise<boolean> => {
    try {
      await backend.discardKept(id);
      return true;
    } catch (e) {
      log.error('Failed to discard a kept recording:', errorText(e));
      return false;
    } finally {
      await refresh();
    }
  };

  const api = {
    refresh,

    /** Keeps a stopped recording; its id, or null when it could not be kept (said in the log). */
    async keep(audio: number[], insertMethod: string): Promise<string | null> {
      try {
        const kept = await backend.keepRecording(audio, insertMethod);
        return kept?.id ?? null;
      } catch (e) {
        log.error(errorText(e) || 'Could not keep the recording');
        store.update({ keepFailed: errorText(e) || 'Could not keep the recording' });
        return null;
      }
    },

    /** A dictation ended: removes its recording, or keeps it, records why and lists it. */
    async settle(id: string | null, end: DictationEnd, failure?: string): Promise<void> {
      if (!id) return;
      const fate = keptFate(end);
      if (fate === 'remove') {
        try {
          await backend.discardKept(id);
        } catch (e) {
          log.error('Failed to remove a kept recording:', errorText(e));
        }
        return;
      }
      if (fate !== 'keep') return;
      await backend.markKept(id, failure || end).catch(() => undefined);
      await refresh();
    },

    discard,

    /** Sends a kept recording again; its words go to the clipboard and the recent list, never typed. */
    async retry(id: string): Promise<boolean> {
      if (store.state().retrying) return false;
      store.update({ retrying: id });
      try {
        const answer = await backend.retryKept(id, d.enhancementLevel());
        const polished = answer?.polishedText;
        const raw = answer?.rawTranscript;
        const text = typeof polished === 'string' && polished ? polished : typeof raw === 'string' ? raw : '';
        try {
          await backend.clipboardWrite(text);
        } catch (e) {
          log.error('Failed to copy a retried dictation:', errorText(e));
          store.setStatus('Retry worked but the text could not be copied — the recording stays');
          return false;
        }
        store.setStatus(`Retried — copied to clipboard: ${quoted(text, 50)}`);
        store.update({ recentVersion: store.state().recentVersion + 1 });
        await discard(id);
        return true;
      } catch (e) {
        const text = errorText(e);
        log.error('Retry failed:', text);
        store.setStatus(`Retry failed: ${text || 'unknown error'}`);
        await backend.markKept(id, text).catch(() => undefined);
        await refresh();
        return false;
      } finally {
        store.update({ retrying: null });
      }
    },

    /** The tray's "Retry last dictation": the newest recording that can be sent. */
    retryLast(): void {
      const newest = store.state().kept.find((k) => k.readable);
      if (newest) void api.retry(newest.id);
    },

    /** Sign-out or account deletion: every kept recording goes. */
    async discardAll(): Promise<void> {
      try {
        await backend.discardAllKept();
      } catch (e) {
        log.error('Failed to remove the kept recordings:', errorText(e));
      }
      await refresh();
    },
  };
  return api;
}

export type Kept = ReturnType<typeof createKept>;
