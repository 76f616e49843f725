// Dictations whose words did not arrive: their recordings are kept, listed here above the recent
// transcriptions with when and how long, to be sent again ("Retry": the text goes to the
// clipboard, never typed) or discarded. Nothing shows while there is none.
import { useRef } from 'preact/hooks';
import CircleAlert from 'lucide-preact/icons/circle-exclamation-point';
import RotateCcw from 'lucide-preact/icons/rotate-ccw';
import Trash2 from 'lucide-preact/icons/trash';
import type { Controller, KeptRecording } from '../controller/types';
import { useControllerState } from '../ui/useController';
import { timeOf } from './RecentTranscriptions';

/** "0:07", "1:02:03". */
export function lengthOf(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** The spoken length for a screen reader: "7 seconds", "1 minute 2 seconds". */
function spokenLength(ms: number): string {
  const total = Math.max(0, Math.round(ms / 1000));
  const m = Math.floor(total / 60);
  const s = total % 60;
  const part = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`;
  return m > 0 ? `${part(m, 'minute')}${s ? ` ${part(s, 'second')}` : ''}` : part(s, 'second');
}

const whenOf = (k: KeptRecording) => timeOf(new Date(k.createdMs).toISOString());

export function FailedDictations({ controller }: { controller: Controller }) {
  const { kept, retrying, keepFailed } = useControllerState(controller);
  const list = useRef<HTMLUListElement>(null);

  // A row that goes takes the focus with it: it moves to the list's next action, or the heading.
  const keepFocus = (index: number) => {
    window.requestAnimationFrame(() => {
      const buttons = list.current?.querySelectorAll<HTMLButtonElement>('.failed-row .failed-retry');
      const next = buttons?.[Math.min(index, (buttons?.length ?? 1) - 1)];
      if (next) next.focus();
      else document.getElementById('recent-title')?.focus();
    });
  };

  const act = async (action: () => Promise<boolean>, index: number) => {
    if (await action()) keepFocus(index);
  };

  if (kept.length === 0 && !keepFailed) return null;
  return (
    <section class="failed" aria-labelledby="failed-title">
      <h2 id="failed-title" class="section-title">
        <CircleAlert size={14} aria-hidden="true" /> Failed Dictations
      </h2>
      {keepFailed && (
        <p class="failed-note" role="alert">
          Recordings cannot be kept for a retry ({keepFailed}). Dictation still works.
        </p>
      )}
      {kept.length > 0 && (
        <ul class="failed-list recent-card" ref={list}>
          {kept.map((k, i) => {
            const when = whenOf(k);
            const label = k.readable
              ? `Recording from ${when}, ${spokenLength(k.durationMs)}`
              : `Damaged recording from ${when}`;
            const busy = retrying === k.id;
            return (
              <li class="failed-row" key={k.id} aria-label={label}>
                <div class="recent-meta">
                  <time class="recent-time" dateTime={new Date(k.createdMs).toISOString()}>
                    {when}
                  </time>
                  {k.readable ? (
                    <span class="chip">{lengthOf(k.durationMs)}</span>
                  ) : (
                    <span class="chip chip-damaged">Damaged — cannot be sent</span>
                  )}
                  <span class="failed-actions">
                    {k.readable && (
                      <button
                        type="button"
                        class="btn ghost small failed-retry"
                        aria-label={`Retry recording from ${when}`}
                        aria-busy={busy}
                        disabled={retrying !== null}
                        onClick={() => void act(() => controller.retryKept(k.id), i)}
                      >
                        <RotateCcw size={12} aria-hidden="true" />
                        {busy ? 'Retrying…' : 'Retry'}
                      </button>
                    )}
                    <button
                      type="button"
                      class="btn ghost small failed-discard"
                      aria-label={`Discard recording from ${when}`}
                      disabled={busy}
                      onClick={() => void act(() => controller.discardKept(k.id), i)}
                    >
                      <Trash2 size={12} aria-hidden="true" />
                      Discard
                    </button>
                  </span>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
