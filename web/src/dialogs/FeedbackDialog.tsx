// The feedback dialog. The dashboard keeps it mounted while it lives, so the form (category,
// message, contact choice) survives closing and reopening; a sent message is cleared.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import MessageSquare from 'lucide-preact/icons/message-square';
import Send from 'lucide-preact/icons/send';
import '../styles/dialogs.css';
import type { Controller } from '../controller/types';
import { failureStatus } from '../controller/failures';
import { Dropdown, type DropdownOption } from '../ui/Dropdown';
import { Modal } from '../ui/Modal';

export type FeedbackCategory = 'general' | 'bug' | 'feature';

const CATEGORIES: DropdownOption<FeedbackCategory>[] = [
  { value: 'general', label: 'General' },
  { value: 'bug', label: 'Bug Report' },
  { value: 'feature', label: 'Feature Request' },
];

export const FEEDBACK_MAX_LENGTH = 5000;

/** Why a send did not go through, in words for the form. */
function sendFailure(error: unknown): string {
  const status = failureStatus(error);
  if (status > 0) return `Your feedback could not be sent (${status}). Please try again.`;
  return 'Could not reach the service. Check your connection and try again.';
}

export function FeedbackDialog({
  controller,
  open,
  onClose,
}: {
  controller: Controller;
  open: boolean;
  onClose: () => void;
}) {
  const [category, setCategory] = useState<FeedbackCategory>('general');
  const [message, setMessage] = useState('');
  const [contactable, setContactable] = useState(true);
  const [sending, setSending] = useState(false);
  const [thanked, setThanked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);
  const isOpen = useRef(open);
  isOpen.current = open;
  const closeButton = useRef<HTMLButtonElement>(null);

  // Closing also leaves the thank-you view; a stale error goes with it.
  useEffect(() => {
    if (!open) {
      setThanked(false);
      setError(null);
    }
  }, [open]);

  // The send button the focus was on has gone with the form: the thank-you view's "Close" takes it
  // in the same frame.
  useLayoutEffect(() => {
    if (thanked) closeButton.current?.focus();
  }, [thanked]);

  if (!open) return null;

  const trimmed = message.trim();
  const canSend = trimmed !== '' && !sending;

  const send = async (e?: Event) => {
    e?.preventDefault();
    if (!canSend) return;
    setSending(true);
    setError(null);
    try {
      await controller.account.sendFeedback(category, trimmed, contactable);
      if (!mounted.current) return;
      setMessage('');
      setCategory('general');
      // Closed meanwhile: the next opening shows the (empty) form, not a late thank-you.
      if (isOpen.current) setThanked(true);
    } catch (failure) {
      // Nothing reached the service, or it refused the message: keep what the user wrote.
      console.warn('Failed to send feedback:', failure);
      if (mounted.current) setError(sendFailure(failure));
    } finally {
      if (mounted.current) setSending(false);
    }
  };

  const title = (
    <>
      <MessageSquare size={18} aria-hidden="true" /> Send Feedback
    </>
  );

  return (
    <Modal title={title} onClose={onClose} backdropCloses={!sending} class="feedback-dialog">
      {thanked ? (
        <div class="modal-body feedback-thanks" role="status">
          <div class="feedback-thanks-emoji" aria-hidden="true">
            🎉
          </div>
          <p class="feedback-thanks-title">Thanks for your feedback!</p>
          <p class="feedback-thanks-text">We appreciate you taking the time to help us improve Velmora.</p>
          <div class="dialog-actions center">
            <button type="button" class="btn primary" ref={closeButton} onClick={onClose}>
              Close
            </button>
          </div>
        </div>
      ) : (
        <form class="modal-body" onSubmit={send}>
          <div class="card feedback-card">
            <div class="field">
              <label for="feedback-category">Category</label>
              <Dropdown
                label="Category"
                id="feedback-category"
                value={category}
                options={CATEGORIES}
                onChange={setCategory}
              />
            </div>
            <div class="field">
              <label for="feedback-message">Message</label>
              <textarea
                id="feedback-message"
                class="feedback-message"
                rows={4}
                maxLength={FEEDBACK_MAX_LENGTH}
                placeholder="Tell us what's on your mind..."
                value={message}
                onInput={(e) => setMessage(e.currentTarget.value)}
              />
            </div>
          </div>
          <label class="feedback-contact">
            <input
              type="checkbox"
              checked={contactable}
              onChange={(e) => setContactable(e.currentTarget.checked)}
            />
            You may contact me about this feedback
          </label>
          {error && (
            <p class="dialog-error" role="alert">
              {error}
            </p>
          )}
          <div class="dialog-actions">
            <button type="button" class="btn ghost" onClick={onClose} disabled={sending}>
              Cancel
            </button>
            <button type="submit" class="btn primary" disabled={!canSend}>
              <Send size={14} aria-hidden="true" />
              {sending ? 'Sending...' : 'Send'}
            </button>
          </div>
        </form>
      )}
    </Modal>
  );
}
