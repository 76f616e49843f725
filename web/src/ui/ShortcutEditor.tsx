// The shortcut editor of the settings dialog. Its capture state belongs to the dashboard, which
// calls `useShortcutCapture` and hands the result to the editor; the settings dialog ends a capture
// when it closes (the back end's capture mode must not outlive the editor on screen).
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { TargetedKeyboardEvent } from 'preact';
import Check from 'lucide-preact/icons/check';
import type { Controller, Unlisten } from '../controller/types';
import { useControllerState } from './useController';
import { Caps } from './KeyCaps';
import {
  captureKeyDown,
  captureKeyUp,
  fnCaptured,
  shortcutCaps,
  spokenShortcut,
  type CaptureView,
} from './shortcut-keys';
import '../styles/setup.css';

export type ShortcutCapture = {
  capturing: boolean;
  /** The caps shown in the capture field. */
  caps: string[];
  /** The shortcut Save would store; null while nothing complete was pressed. */
  pending: string | null;
  start(): void;
  /** Ends capture without a change (Escape). */
  cancel(): void;
  /** Stores the pending shortcut and ends capture; nothing happens while nothing is pending. */
  save(): void;
  keyDown(e: KeyboardEvent): void;
  keyUp(e: KeyboardEvent): void;
};

const EMPTY: CaptureView = { caps: [], pending: null };

export function useShortcutCapture(controller: Controller): ShortcutCapture {
  const { system } = controller;
  const mac = system.isMac();
  const [capturing, setCapturing] = useState(false);
  const [view, setView] = useState<CaptureView>(EMPTY);
  // The live values, for handlers that outlive a render (the Fn listener, key events).
  const live = useRef({ capturing, view });
  live.current = { capturing, view };
  // Each capture has its own generation, so a listener that is registered late is removed at once.
  const generation = useRef(0);
  const unlisten = useRef<Unlisten | null>(null);

  const show = (next: CaptureView) => {
    live.current.view = next;
    setView(next);
  };

  const removeListener = () => {
    unlisten.current?.();
    unlisten.current = null;
  };

  const end = () => {
    if (!live.current.capturing) return;
    generation.current++;
    live.current.capturing = false;
    setCapturing(false);
    show(EMPTY);
    removeListener();
    system.stopShortcutCapture().catch((e) => console.warn('[shortcut] Could not stop the capture:', e));
  };

  const start = () => {
    if (live.current.capturing) return;
    const mine = ++generation.current;
    live.current.capturing = true;
    setCapturing(true);
    show(EMPTY);
    system.startShortcutCapture().catch((e) => console.warn('[shortcut] Could not start the capture:', e));
    system
      .onShortcutCaptureFn(() => {
        if (generation.current === mine) show(fnCaptured(mac));
      })
      .then((remove) => {
        if (generation.current === mine) unlisten.current = remove;
        else remove();
      })
      .catch((e) => console.warn('[shortcut] Could not listen for the Fn key:', e));
  };

  // The dashboard going away (sign-out) takes the capture mode with it.
  useEffect(() => () => end(), []);

  return {
    capturing,
    caps: view.caps,
    pending: view.pending,
    start,
    cancel: end,
    save: () => {
      const pending = live.current.view.pending;
      if (!live.current.capturing || pending === null) return;
      controller
        .changeShortcut(pending)
        .catch((e) => console.error('[shortcut] Could not change the shortcut:', e));
      end();
    },
    keyDown: (e) => {
      const outcome = captureKeyDown(e, mac);
      if (outcome.kind === 'escape') end();
      else if (outcome.kind === 'show') show(outcome.view);
    },
    keyUp: (e) => show(captureKeyUp(live.current.view, e, mac)),
  };
}

export function ShortcutEditor({
  controller,
  capture,
  id,
}: {
  controller: Controller;
  capture: ShortcutCapture;
  id?: string;
}) {
  const { prefs } = useControllerState(controller);
  const mac = controller.system.isMac();
  const field = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLButtonElement>(null);
  const hadFocus = useRef(false);

  // The capture field takes the focus whenever it appears (also when the dialog is reopened
  // mid-capture), before the next key can arrive; when capture ends from inside the editor, the
  // focus goes back to the box.
  useLayoutEffect(() => {
    if (capture.capturing) field.current?.focus();
    else if (hadFocus.current) box.current?.focus();
    hadFocus.current = false;
  }, [capture.capturing]);

  if (!capture.capturing) {
    return (
      <div class="shortcut-editor">
        {/* Named by the caps it shows; the keys in words and what a click does are its description. */}
        <button
          ref={box}
          id={id}
          type="button"
          class="shortcut-box"
          aria-describedby="shortcut-box-help"
          onClick={capture.start}
        >
          <Caps caps={shortcutCaps(prefs.shortcut, mac)} />
        </button>
        <span id="shortcut-box-help" class="visually-hidden">
          {`${spokenShortcut(prefs.shortcut, mac)}. Click to change the shortcut.`}
        </span>
      </div>
    );
  }

  const onKeyDown = (e: TargetedKeyboardEvent<HTMLDivElement>) => {
    // Tab on its own is never part of a shortcut: it moves on to the save button.
    if (e.key === 'Tab' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') hadFocus.current = true;
    capture.keyDown(e);
  };
  const onKeyUp = (e: TargetedKeyboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    capture.keyUp(e);
  };
  const save = () => {
    hadFocus.current = true;
    capture.save();
  };

  return (
    <div class="shortcut-editor">
      <div
        ref={field}
        id={id}
        class="shortcut-capture"
        role="textbox"
        aria-readonly="true"
        aria-label="New shortcut"
        aria-describedby="shortcut-capture-help"
        tabIndex={0}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
      >
        {capture.caps.length > 0 ? (
          <Caps caps={capture.caps} />
        ) : (
          <span class="shortcut-placeholder">Press...</span>
        )}
      </div>
      <span id="shortcut-capture-help" class="visually-hidden">
        Hold the modifier keys and press a key. Escape cancels.
      </span>
      <button
        type="button"
        class="btn primary shortcut-save"
        title="Save shortcut"
        aria-label="Save shortcut"
        disabled={capture.pending === null}
        // Acts on the press itself, so the capture field keeps the focus until then.
        onMouseDown={(e) => {
          e.preventDefault();
          if (e.button === 0) save();
        }}
        // Keyboard activation (Enter or Space on the focused button).
        onClick={(e) => {
          if (e.detail === 0) save();
        }}
      >
        <Check size={20} aria-hidden="true" />
      </button>
    </div>
  );
}
