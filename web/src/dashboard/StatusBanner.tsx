// The status line of the current dictation: a banner in the middle of the window over a blurred
// backdrop. A click on the banner dismisses it; the backdrop only keeps the screen out of reach.
// (Screen readers hear the status from the dashboard's live region, which outlives the banner.)
export function StatusBanner({
  status,
  note = null,
  onDismiss,
}: {
  status: string;
  /** A second, smaller line (a failed dictation's recording was kept). */
  note?: string | null;
  onDismiss: () => void;
}) {
  return (
    <div class="status-backdrop">
      <button
        type="button"
        class={`status-banner${note ? ' with-note' : ''}`}
        title={note ? `${status}\n${note}` : status}
        onClick={onDismiss}
      >
        <span class="status-dot" aria-hidden="true" />
        <span class="status-text">{status}</span>
        {note && <span class="status-note">{note}</span>}
      </button>
    </div>
  );
}
