// The feedback dialog. The dashboard keeps it mounted while it lives, so the form survives closing
// and reopening. (Placeholder until the dialog lands; the props are the contract.)
import type { Controller } from "../controller/types";

export function FeedbackDialog(_props: { controller: Controller; open: boolean; onClose: () => void }) {
  return null;
}
