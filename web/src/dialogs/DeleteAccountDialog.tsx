// The delete-account dialog. (Placeholder until the dialog lands; the props are the contract.)
import type { Controller } from "../controller/types";

export function DeleteAccountDialog(_props: { controller: Controller; open: boolean; onClose: () => void }) {
  return null;
}
