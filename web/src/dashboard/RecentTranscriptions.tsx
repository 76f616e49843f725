// The five most recent transcriptions: loaded when the dashboard appears and after every finished
// dictation; a failed reload keeps the rows already shown.
import { useEffect, useRef, useState } from 'preact/hooks';
import CircleAlert from 'lucide-preact/icons/circle-exclamation-point';
import Check from 'lucide-preact/icons/check';
import CheckCheck from 'lucide-preact/icons/check-check';
import Clock from 'lucide-preact/icons/clock';
import Copy from 'lucide-preact/icons/copy';
import ExternalLink from 'lucide-preact/icons/external-link';
import X from 'lucide-preact/icons/x';
import type { Controller, Transcription } from '../controller/types';
import { useControllerState } from '../ui/useController';
import { PlaceholderRows } from './Placeholder';

const COPIED_MS = 2000;
/** How long a failed copy's message stays under its row. */
const COPY_FAILED_MS = 5000;

/** The row's text: polished, else raw, else empty. */
const textOf = (t: Transcription) => t.polishedText || t.rawTranscript;

/** Hours and minutes, two digits each, in the user's locale; now when the time is absent or unreadable. */
export function timeOf(createdAt: string): string {
  const parsed = createdAt ? new Date(createdAt) : new Date();
  const when = Number.isNaN(parsed.getTime()) ? new Date() : parsed;
  return when.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

function StatusChip({ t }: { t: Transcription }) {
  if (t.processingMs === undefined) return null;
  const [icon, name] =
    t.status === 'COMPLETED'
      ? [<Check size={12} class="chip-ok" aria-hidden="true" />, 'Completed']
      : t.status === 'TIMEOUT'
        ? [<Clock size={12} class="chip-timeout" aria-hidden="true" />, 'Timed out']
        : [<X size={12} class="chip-failed" aria-hidden="true" />, 'Failed'];
  return (
    <span class="chip" data-status={t.status} title={name}>
      {icon}
      <span class="visually-hidden">{name}</span> {(t.processingMs / 1000).toFixed(1)}s
    </span>
  );
}

export function RecentTranscriptions({ controller }: { controller: Controller }) {
  const { system, account } = controller;
  const { recentVersion } = useControllerState(controller);
  const [rows, setRows] = useState<Transcription[]>([]);
  const [loading, setLoading] = useState(true);
  // The row whose copy ended last, and how: the double check after a copy, a message after a failure.
  const [copied, setCopied] = useState<{ key: string; ok: boolean } | null>(null);
  const copiedTimer = useRef<number | undefined>(undefined);
  const latest = useRef(0);

  useEffect(() => {
    let alive = true;
    const load = async () => {
      // Only the newest load may replace the rows: an older answer that comes late is stale.
      const mine = ++latest.current;
      try {
        const list = await account.recentTranscriptions();
        if (list && alive && mine === latest.current) setRows(list);
      } catch (e) {
        console.error('Failed to fetch transcriptions', e);
      } finally {
        if (alive) setLoading(false);
      }
    };
    void load();
    let unlisten: (() => void) | undefined;
    system
      .onTranscribeDone(() => void load())
      .then((u) => (alive ? (unlisten = u) : u()))
      .catch((e) => console.error('Failed to listen for finished transcriptions', e));
    return () => {
      alive = false;
      unlisten?.();
      window.clearTimeout(copiedTimer.current);
    };
  }, [system, account, recentVersion]);

  const copy = async (t: Transcription, key: string, button: HTMLButtonElement) => {
    const show = (ok: boolean) => {
      setCopied({ key, ok });
      window.clearTimeout(copiedTimer.current);
      copiedTimer.current = window.setTimeout(() => setCopied(null), ok ? COPIED_MS : COPY_FAILED_MS);
    };
    try {
      await system.copyText(textOf(t));
      show(true);
      button.blur();
    } catch (e) {
      // The text cannot be selected on the page, so the user has to hear that nothing was copied.
      console.error('Failed to copy text:', e);
      show(false);
    }
  };

  const openHistory = () =>
    void system
      .openUrl(`${system.webBase()}/dashboard`)
      .catch((e) => console.error('Failed to open the web app:', e));

  return (
    <section class="recent" aria-labelledby="recent-title">
      <h2 id="recent-title" class="section-title" tabIndex={-1}>
        <Clock size={14} aria-hidden="true" /> Recent Transcriptions
      </h2>
      <div class="recent-card" aria-busy={loading}>
        {loading ? (
          <PlaceholderRows />
        ) : rows.length === 0 ? (
          <p class="recent-empty">No transcriptions yet. Use your shortcut to dictate!</p>
        ) : (
          <ul class="recent-list">
            {rows.map((t, i) => {
              const text = textOf(t);
              const key = t.id || `#${i}`;
              const isCopied = copied?.key === key && copied.ok;
              const copyFailed = copied?.key === key && !copied.ok;
              return (
                <li class="recent-row" key={key}>
                  <div class="recent-meta">
                    <time class="recent-time" dateTime={t.createdAt || undefined}>
                      {timeOf(t.createdAt)}
                    </time>
                    <StatusChip t={t} />
                    <button
                      type="button"
                      class={`btn ghost icon-only recent-copy${isCopied ? ' copied' : ''}`}
                      aria-label="Copy to clipboard"
                      title="Copy to clipboard"
                      disabled={!text}
                      onClick={(e) => void copy(t, key, e.currentTarget)}
                    >
                      {isCopied ? (
                        <CheckCheck size={14} aria-hidden="true" />
                      ) : (
                        <Copy size={14} aria-hidden="true" />
                      )}
                    </button>
                  </div>
                  <p class="recent-text">{text || '—'}</p>
                  {copyFailed && (
                    <p class="recent-copy-failed" role="alert">
                      <CircleAlert size={14} aria-hidden="true" />
                      Could not copy the text to the clipboard.
                    </p>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <button type="button" class="btn ghost small recent-history" onClick={openHistory}>
        <ExternalLink size={12} aria-hidden="true" />
        View full history
      </button>
    </section>
  );
}
