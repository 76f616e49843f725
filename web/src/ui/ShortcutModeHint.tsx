// What the session allows for the shortcut, said where the shortcut is shown: where the desktop
// cannot report a held shortcut (or refused or withdrew ours, and why), the toggle command to bind
// instead; where the Fn key cannot be
// read, that it is not available. Says nothing where the shortcut works as a hold and Fn can be read.
import { useEffect, useState } from 'preact/hooks';
import type { ShortcutMode, SystemServices } from '../controller/types';

export function ShortcutModeHint({ system, class: className }: { system: SystemServices; class?: string }) {
  const [mode, setMode] = useState<ShortcutMode | null>(null);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    system
      .shortcutMode()
      .then((m) => live && setMode(m))
      .catch(() => undefined);
    // Hold to talk may stop or come back while the hint is shown.
    system
      .onShortcutMode((m) => live && setMode(m))
      .then((u) => (live ? (unlisten = u) : u()))
      .catch(() => undefined);
    return () => {
      live = false;
      unlisten?.();
    };
  }, [system]);
  if (!mode || (mode.holdToTalk && mode.keyTap)) return null;
  return (
    <div class={`shortcut-mode ${className ?? ''}`} role="note">
      {mode.holdToTalk ? (
        <p>Hold to talk: hold the shortcut while you speak.</p>
      ) : (
        <p>
          Toggle mode:{' '}
          {mode.problem
            ? `the desktop did not keep the shortcut (${mode.problem}).`
            : 'this desktop cannot report a held shortcut.'}{' '}
          Bind <code>{mode.toggleCommand}</code> to a key in your desktop's keyboard settings, then press it
          once to start dictating and again to stop.
        </p>
      )}
      {!mode.keyTap && <p>The Fn key is not available in a Wayland session: choose a key combination.</p>}
    </div>
  );
}
