// Placeholder until the screen lands; the props are the contract.
import type { Controller } from "../controller/types";

export function LoadingScreen(_props: { controller: Controller }) {
  return (
    <main class="container center">
      <p class="subtitle">LoadingScreen</p>
    </main>
  );
}
