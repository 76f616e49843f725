// A modal dialog over the dimmed backdrop: focus moves into it when it opens, Tab stays inside it,
// Escape and the "×" close it, and the focus goes back where it was when it closes.
//
// The keys are taken on the document, not on the dialog box: when the focused control goes away
// (a view inside the dialog replaced, a button disabled while sending) the focus falls back to the
// page's body, and Escape and Tab must still work then.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import '../styles/dialogs.css';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

let nextId = 1;

/** The open dialogs' boxes, the topmost last: only that one answers the keys. */
const openBoxes: HTMLElement[] = [];

export type ModalProps = {
  /** The header's title (icon and text). */
  title: ComponentChildren;
  onClose: () => void;
  /** Whether a click on the backdrop closes the dialog (the "×" and Escape always do). */
  backdropCloses?: boolean;
  /** Extra class of the dialog box (its width, colours). */
  class?: string;
  /** The element to focus when the dialog opens; else the first focusable one in its body. */
  initialFocus?: { current: HTMLElement | null };
  children: ComponentChildren;
};

/** Rendered only while open: the caller keeps whatever state must survive closing. */
export function Modal({
  title,
  onClose,
  backdropCloses = true,
  class: extra,
  initialFocus,
  children,
}: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useRef(`modal-title-${nextId++}`).current;
  // A press that starts inside the dialog (selecting text, dragging) and ends on the backdrop is no
  // click on the backdrop.
  const pressedOnBackdrop = useRef(false);
  const close = useRef(onClose);
  close.current = onClose;

  // A layout effect, not a passive one: it runs right after the dialog is committed, so the
  // element to give the focus back to is known even if the dialog closes again within a frame, and
  // a dialog that replaces another one (settings → delete account) sees the focus that one gave back.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const own = box.current;
    const first = initialFocus?.current ?? own?.querySelector<HTMLElement>(`.modal-body ${FOCUSABLE}`);
    (first ?? own)?.focus();
    if (own) openBoxes.push(own);
    const onKey = (e: KeyboardEvent) => {
      if (own && openBoxes[openBoxes.length - 1] === own && !e.defaultPrevented) onKeyDown(e);
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      const at = own ? openBoxes.lastIndexOf(own) : -1;
      if (at >= 0) openBoxes.splice(at, 1);
      if (before && before.isConnected && typeof before.focus === 'function') before.focus();
    };
  }, []);

  function onKeyDown(e: KeyboardEvent) {
    if (e.key === 'Escape') {
      e.stopPropagation();
      close.current();
      return;
    }
    if (e.key !== 'Tab' || !box.current) return;
    const items = Array.from(box.current.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
      (el) => el.offsetParent !== null,
    );
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const [head, tail] = [items[0], items[items.length - 1]];
    const at = document.activeElement;
    if (e.shiftKey && (at === head || !box.current.contains(at))) {
      e.preventDefault();
      tail.focus();
    } else if (!e.shiftKey && (at === tail || !box.current.contains(at))) {
      e.preventDefault();
      head.focus();
    }
  }

  return (
    <div
      class="modal-overlay"
      onMouseDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedOnBackdrop.current && backdropCloses) close.current();
        pressedOnBackdrop.current = false;
      }}
    >
      <div
        ref={box}
        class={extra ? `modal ${extra}` : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div class="modal-header">
          <h2 id={titleId} class="modal-title">
            {title}
          </h2>
          <button type="button" class="modal-close" aria-label="Close" onClick={() => close.current()}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
