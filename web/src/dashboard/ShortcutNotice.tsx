// The notice shown on the dashboard while the default shortcut is in use and not dismissed: it
// tells the user which keys dictate and where to change them. Either button dismisses it for good.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { TargetedKeyboardEvent } from 'preact';
import { DEFAULT_SHORTCUT, type Controller } from '../controller/types';
import { KeyCaps } from '../ui/KeyCaps';
import { ShortcutModeHint } from '../ui/ShortcutModeHint';
import '../styles/setup.css';

export function ShortcutNotice({
  controller,
  onOpenSettings,
  returnFocus,
}: {
  controller: Controller;
  onOpenSettings: () => void;
  /** The control that takes the focus when the notice goes (the header's Settings button). */
  returnFocus: { current: HTMLElement | null };
}) {
  // Decided when the dashboard appears; a later change of shortcut does not bring it up.
  const [open, setOpen] = useState(() => {
    const state = controller.state();
    return state.prefs.shortcut === DEFAULT_SHORTCUT && !state.shortcutNoticeDismissed;
  });
  const dialog = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    if (open) first.current?.focus();
  }, [open]);

  if (!open) return null;

  // The focus moves on before the notice goes, so it never falls back to the page's body; a
  // settings dialog opened from here takes it from there and gives it back on closing.
  const close = () => {
    returnFocus.current?.focus();
    setOpen(false);
    controller.dismissShortcutNotice();
  };

  // The focus stays inside the notice while it is open; Escape means "Got it".
  const onKeyDown = (e: TargetedKeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
      return;
    }
    if (e.key !== 'Tab') return;
    const buttons = Array.from(dialog.current?.querySelectorAll<HTMLButtonElement>('button') ?? []);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.shiftKey
      ? at <= 0
        ? buttons.length - 1
        : at - 1
      : at === buttons.length - 1
        ? 0
        : at + 1;
    e.preventDefault();
    buttons[next].focus();
  };

  return (
    <div class="modal-overlay">
      <div
        ref={dialog}
        class="modal shortcut-notice"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcut-notice-lead"
        aria-describedby="shortcut-notice-hint"
        onKeyDown={onKeyDown}
      >
        <p id="shortcut-notice-lead" class="notice-lead">
          Your current shortcut is
        </p>
        <KeyCaps shortcut={DEFAULT_SHORTCUT} mac={controller.system.isMac()} />
        <p id="shortcut-notice-hint" class="notice-hint">
          You can change this anytime in Settings.
        </p>
        <ShortcutModeHint system={controller.system} class="notice-hint" />
        <div class="notice-actions">
          <button
            ref={first}
            type="button"
            class="btn primary full"
            onClick={() => {
              onOpenSettings();
              close();
            }}
          >
            Change in Settings
          </button>
          <button type="button" class="btn ghost full" onClick={close}>
            Got it
          </button>
        </div>
      </div>
    </div>
  );
}
