// Shortcut naming without a DOM: how a shortcut is drawn as key caps, and how the shortcut editor
// turns key presses into shown caps and a pending shortcut.

/** The shortcut made of the Fn key alone. */
export const FN_SHORTCUT = 'fn';

/** Modifier tokens in the order a combination spells them. */
export const MODIFIER_TOKENS = ['CommandOrControl', 'Shift', 'Alt'] as const;

const MAC_CAPS: Record<string, string> = { CommandOrControl: '⌘', Shift: '⇧', Alt: '⌥', Space: '␣' };
const OTHER_CAPS: Record<string, string> = { CommandOrControl: 'Ctrl', Shift: '⇧', Alt: 'Alt', Space: '␣' };

/** True on macOS, told by the web view's user agent. */
export const isMacUserAgent = (userAgent: string) => userAgent.includes('Mac');

/** The cap of one token of a combination. */
export function tokenCap(token: string, mac: boolean): string {
  return (mac ? MAC_CAPS : OTHER_CAPS)[token] ?? token;
}

/** The caps of a whole shortcut, one per token, in its order. */
export function shortcutCaps(shortcut: string, mac: boolean): string[] {
  if (shortcut === FN_SHORTCUT) return [mac ? 'fn' : 'Fn'];
  return shortcut.split('+').map((token) => tokenCap(token, mac));
}

const SPOKEN_MAC: Record<string, string> = { CommandOrControl: 'Command', Alt: 'Option' };
const SPOKEN_OTHER: Record<string, string> = { CommandOrControl: 'Control' };

/** The shortcut in words, for assistive technology ("Control + Shift + Space"). */
export function spokenShortcut(shortcut: string, mac: boolean): string {
  if (shortcut === FN_SHORTCUT) return 'Fn';
  const spoken = mac ? SPOKEN_MAC : SPOKEN_OTHER;
  return shortcut
    .split('+')
    .map((token) => spoken[token] ?? token)
    .join(' + ');
}

const NAMED_KEYS: Record<string, string> = {
  ' ': 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  Delete: 'Delete',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ';': 'Semicolon',
  '=': 'Equal',
  ',': 'Comma',
  '-': 'Minus',
  '.': 'Period',
  '/': 'Slash',
  '`': 'Backquote',
  '[': 'BracketLeft',
  '\\': 'Backslash',
  ']': 'BracketRight',
  "'": 'Quote',
};

const FUNCTION_KEY = /^F\d+$/;

/**
 * The name a reported key (KeyboardEvent.key: the character produced, or the key's name) has in a
 * shortcut, or null when the key cannot be part of one.
 */
export function keyName(key: string): string | null {
  if (/^[a-z]$/i.test(key)) return key.toUpperCase();
  if (/^[0-9]$/.test(key)) return key;
  if (FUNCTION_KEY.test(key)) return key;
  return Object.prototype.hasOwnProperty.call(NAMED_KEYS, key) ? NAMED_KEYS[key] : null;
}

/** The part of a keyboard event the editor reads. */
export type KeyPress = {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
};

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** The modifier tokens held during a key event, in combination order. */
export function heldModifiers(e: KeyPress): string[] {
  const held: string[] = [];
  if (e.metaKey || e.ctrlKey) held.push('CommandOrControl');
  if (e.shiftKey) held.push('Shift');
  if (e.altKey) held.push('Alt');
  return held;
}

/** What the editor shows and would save. */
export type CaptureView = { caps: string[]; pending: string | null };

/** Outcome of a key press in the capture field: end the capture, leave it as it is, or show `view`. */
export type KeyDownOutcome = { kind: 'escape' } | { kind: 'ignore' } | { kind: 'show'; view: CaptureView };

export function captureKeyDown(e: KeyPress, mac: boolean): KeyDownOutcome {
  if (e.key === 'Escape') return { kind: 'escape' };
  const modifiers = heldModifiers(e);
  const modifierCaps = modifiers.map((m) => tokenCap(m, mac));
  if (MODIFIER_KEYS.has(e.key)) return { kind: 'show', view: { caps: modifierCaps, pending: null } };
  const name = keyName(e.key);
  if (name === null) return { kind: 'ignore' };
  if (modifiers.length === 0 && !FUNCTION_KEY.test(name)) return { kind: 'ignore' };
  return {
    kind: 'show',
    view: { caps: [...modifierCaps, tokenCap(name, mac)], pending: [...modifiers, name].join('+') },
  };
}

/** Key release in the capture field: a pending shortcut stays; otherwise the caps follow the held modifiers. */
export function captureKeyUp(current: CaptureView, e: KeyPress, mac: boolean): CaptureView {
  if (current.pending !== null) return current;
  return { caps: heldModifiers(e).map((m) => tokenCap(m, mac)), pending: null };
}

/** The view after the Fn key was pressed during a capture. */
export function fnCaptured(mac: boolean): CaptureView {
  return { caps: shortcutCaps(FN_SHORTCUT, mac), pending: FN_SHORTCUT };
}
