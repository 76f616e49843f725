import type { ComponentChildren } from 'preact';
import ArrowLeft from 'lucide-preact/icons/arrow-left';

/** The card every account screen is drawn in. */
export function AuthCard({ subtitle, children }: { subtitle: string; children: ComponentChildren }) {
  return (
    <main class="container center">
      <div class="card auth-card">
        <h1 class="title">Velmora</h1>
        <p class="subtitle">{subtitle}</p>
        {children}
      </div>
    </main>
  );
}

export function ErrorLine({ error }: { error: string | null }) {
  return error ? (
    <p class="error" role="alert">
      {error}
    </p>
  ) : null;
}

export function SubmitButton({
  busy,
  disabled,
  label,
  busyLabel,
}: {
  busy: boolean;
  disabled?: boolean;
  label: string;
  busyLabel: string;
}) {
  return (
    <button class="btn primary full" type="submit" disabled={busy || disabled}>
      {busy ? busyLabel : label}
    </button>
  );
}

export function BackButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button class="btn ghost full" type="button" onClick={onClick}>
      <ArrowLeft size={14} aria-hidden="true" />
      {label}
    </button>
  );
}

export function SentTo({ email }: { email: string }) {
  return (
    <p class="auth-text">
      We sent a code to <strong>{email}</strong>.
    </p>
  );
}

export const EMAIL_PLACEHOLDER = 'you@example.com';
