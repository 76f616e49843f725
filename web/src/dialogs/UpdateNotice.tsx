// The update notice at the top of the dashboard; it runs its own checks while mounted.
// (Placeholder until the notice lands; the props are the contract.)
import type { Controller } from "../controller/types";

export function UpdateNotice(_props: { controller: Controller }) {
  return null;
}
