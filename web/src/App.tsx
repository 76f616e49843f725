// The page's top. Until the application controller takes over routing, the main window shows the
// sign-in flow and, once signed in, a confirmation card.
import { useEffect, useState } from "preact/hooks";
import { errorText, invoke } from "./bridge";
import { session } from "./session";
import { AuthFlow } from "./auth/AuthFlow";

export function App() {
  const [signedIn, setSignedIn] = useState(false);
  useEffect(() => {
    invoke<string | null>("get_stored_token")
      .then((token) => session.set(token ?? null))
      .catch((e) => console.warn("[auth] no stored session:", errorText(e)));
  }, []);
  const complete = async (token: string) => {
    session.set(token);
    await invoke("set_auth_token", { token });
    await invoke("store_token", { token });
    setSignedIn(true);
  };
  if (!signedIn) return <AuthFlow initialMode="login" onComplete={complete} sessionToken={session.token} />;
  return (
    <div class="container center">
      <div class="card">
        <h1 class="title">Velmora</h1>
        <p class="subtitle">You're signed in.</p>
      </div>
    </div>
  );
}
