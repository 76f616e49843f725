// The shortcut editor of the settings dialog. Its capture state belongs to the dashboard (a dialog
// closed mid-capture finds the editor still capturing when reopened), so the dashboard calls
// `useShortcutCapture` and hands the result to the editor.
// (Placeholder until the editor lands; the exports are the contract.)
import type { Controller } from "../controller/types";

export type ShortcutCapture = {
  capturing: boolean;
};

export function useShortcutCapture(_controller: Controller): ShortcutCapture {
  return { capturing: false };
}

export function ShortcutEditor({ controller }: { controller: Controller; capture: ShortcutCapture }) {
  return <div class="shortcut-editor">{controller.state().prefs.shortcut}</div>;
}
