// The dashboard's notice while hold to talk is stopped in this session (the desktop refused or
// withdrew the shortcut, or its portal went away): why, and what to bind meanwhile. It goes by
// itself when the shortcut is registered again.
import KeyboardOff from 'lucide-preact/icons/keyboard-off';
import type { Controller } from '../controller/types';
import { useControllerState } from '../ui/useController';
import { STATUS } from '../controller/texts';

export function ShortcutLost({ controller }: { controller: Controller }) {
  const { shortcutLost } = useControllerState(controller);
  if (!shortcutLost) return null;
  return (
    <div class="shortcut-lost" role="alert">
      <p class="shortcut-lost-title">
        <KeyboardOff size={14} aria-hidden="true" /> {STATUS.shortcutLost}: {shortcutLost.problem}.
      </p>
      <p class="shortcut-lost-hint">
        Until it is back, bind <code>{shortcutLost.toggleCommand}</code> to a key: press it once to start and
        again to stop.
      </p>
    </div>
  );
}
