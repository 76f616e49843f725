// A shortcut drawn as key caps, one per token ("⌘ ⇧ ␣" on macOS, "Ctrl ⇧ ␣" elsewhere).
import { shortcutCaps, spokenShortcut } from './shortcut-keys';
import '../styles/setup.css';

/** Caps as given; `label` is what assistive technology reads instead of the symbols. */
export function Caps({ caps, label, class: extra }: { caps: string[]; label?: string; class?: string }) {
  return (
    <span
      class={extra ? `key-caps ${extra}` : 'key-caps'}
      role={label ? 'img' : undefined}
      aria-label={label}
    >
      {caps.map((cap, i) => (
        <kbd class="key-cap" key={i} aria-hidden={label ? 'true' : undefined}>
          {cap}
        </kbd>
      ))}
    </span>
  );
}

/** The caps of a whole shortcut. */
export function KeyCaps({ shortcut, mac, class: extra }: { shortcut: string; mac: boolean; class?: string }) {
  return <Caps caps={shortcutCaps(shortcut, mac)} label={spokenShortcut(shortcut, mac)} class={extra} />;
}
