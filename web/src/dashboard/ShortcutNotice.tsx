// The notice shown on the dashboard while the default shortcut is in use and not dismissed.
// (Placeholder until the notice lands; the props are the contract.)
import type { Controller } from "../controller/types";

export function ShortcutNotice(_props: { controller: Controller; onOpenSettings: () => void }) {
  return null;
}
