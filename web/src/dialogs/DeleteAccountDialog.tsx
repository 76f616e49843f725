// The delete-account dialog: the user types "DELETE" to confirm; only the service's 204 counts as
// deleted, after which the controller signs out (and restores a fresh session).
import { useEffect, useRef, useState } from 'preact/hooks';
import '../styles/dialogs.css';
import type { Controller } from '../controller/types';
import { Modal } from '../ui/Modal';

export const CONFIRM_WORD = 'DELETE';

/** The text of a failed deletion: the failure's own words, else a fixed one. */
function deletionFailure(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message || 'Failed to delete account';
}

export function DeleteAccountDialog({
  controller,
  open,
  onClose,
}: {
  controller: Controller;
  open: boolean;
  onClose: () => void;
}) {
  const [confirm, setConfirm] = useState('');
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  // A failure belongs to the attempt that made it; the typed word stays.
  useEffect(() => {
    if (open && !deleting) setError(null);
  }, [open]);

  if (!open) return null;

  const canDelete = confirm === CONFIRM_WORD && !deleting;

  const remove = async (e?: Event) => {
    e?.preventDefault();
    if (!canDelete) return;
    setDeleting(true);
    setError(null);
    try {
      await controller.account.deleteAccount();
    } catch (failure) {
      if (mounted.current) {
        setDeleting(false);
        setError(deletionFailure(failure));
      }
      return;
    }
    if (mounted.current) {
      setDeleting(false);
      setConfirm('');
    }
    onClose();
    await controller
      .signOut()
      .catch((e) => console.error('Failed to sign out after deleting the account:', e));
  };

  return (
    <Modal
      title="Delete your account?"
      onClose={onClose}
      backdropCloses={!deleting}
      class="delete-dialog"
      initialFocus={field}
    >
      <form class="modal-body" onSubmit={remove}>
        <p class="delete-text">
          This permanently deletes your account, all transcriptions, dictionary entries, and snippets. This
          cannot be undone.
        </p>
        <div class="field">
          <label for="delete-confirm">
            Type <code>{CONFIRM_WORD}</code> to confirm:
          </label>
          <input
            id="delete-confirm"
            ref={field}
            type="text"
            autoComplete="off"
            spellcheck={false}
            value={confirm}
            aria-describedby={error ? 'delete-error' : undefined}
            onInput={(e) => setConfirm(e.currentTarget.value)}
          />
        </div>
        {error && (
          <p id="delete-error" class="dialog-error" role="alert">
            {error}
          </p>
        )}
        <div class="dialog-actions">
          <button type="button" class="btn ghost" onClick={onClose} disabled={deleting}>
            Cancel
          </button>
          <button type="submit" class="btn danger" disabled={!canDelete}>
            {deleting ? 'Deleting...' : 'Delete account'}
          </button>
        </div>
      </form>
    </Modal>
  );
}
