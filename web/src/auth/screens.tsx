// The five screens of the sign-in flow. Each owns its field values, error and busy flag, so every
// move of the flow starts from a fresh screen with only what the flow carries.
import { useState } from 'preact/hooks';
import type { TargetedEvent } from 'preact';
import type { AccountServices } from '../controller/types';
import { CodeField, Field } from '../ui/Field';
import { useSubmit } from './submit';
import { AuthCard, BackButton, EMAIL_PLACEHOLDER, ErrorLine, SentTo, SubmitButton } from './AuthCard';

const SUBTITLE = 'European Voice Dictation';
const RESET_SUBTITLE = 'Reset your password';

type Submit = TargetedEvent<HTMLFormElement, Event>;

function onSubmit(handler: () => void) {
  return (e: Submit) => {
    e.preventDefault();
    handler();
  };
}

type Value = { value: string; onValue: (value: string) => void };

/** The address field of the sign-in, sign-up and forgotten-password screens. */
const EmailField = (props: Value & { focus?: boolean }) => (
  <Field
    label="Email"
    type="email"
    autoComplete="email"
    placeholder={EMAIL_PLACEHOLDER}
    required
    {...props}
  />
);

/** A password being chosen (at least six characters). */
const NewPasswordField = (props: Value & { label: string; placeholder: string }) => (
  <Field type="password" autoComplete="new-password" minLength={6} required {...props} />
);

export function LoginScreen(props: {
  account: AccountServices;
  finish: (token: string) => Promise<void>;
  toSignup: () => void;
  toForgot: () => void;
}) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, run } = useSubmit('Login failed');
  const submit = () =>
    run(async () => {
      const token = await props.account.signIn(email, password);
      if (!token) throw new Error('No auth token received');
      await props.finish(token);
    });
  return (
    <AuthCard subtitle={SUBTITLE}>
      <form class="form" onSubmit={onSubmit(submit)}>
        <EmailField focus value={email} onValue={setEmail} />
        <Field
          label="Password"
          type="password"
          autoComplete="current-password"
          placeholder="Your password"
          required
          value={password}
          onValue={setPassword}
        />
        <ErrorLine error={error} />
        <SubmitButton busy={busy} label="Sign in" busyLabel="Signing in..." />
      </form>
      <div class="auth-links">
        <span>
          Don't have an account?{' '}
          <button type="button" class="link-button" onClick={props.toSignup}>
            Sign up
          </button>
        </span>
        <button type="button" class="link-button" onClick={props.toForgot}>
          Forgot password?
        </button>
      </div>
    </AuthCard>
  );
}

export function SignupScreen(props: {
  account: AccountServices;
  toVerify: (email: string, password: string) => void;
  toLogin: () => void;
}) {
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, run } = useSubmit('Signup failed');
  const submit = () =>
    run(async () => {
      await props.account.signUp(email, password, name);
      props.toVerify(email, password);
    });
  return (
    <AuthCard subtitle={SUBTITLE}>
      <form class="form" onSubmit={onSubmit(submit)}>
        <Field
          label="Full name"
          type="text"
          autoComplete="name"
          placeholder="Your name"
          required
          focus
          value={name}
          onValue={setName}
        />
        <EmailField value={email} onValue={setEmail} />
        <NewPasswordField
          label="Password"
          placeholder="Min. 6 characters"
          value={password}
          onValue={setPassword}
        />
        <ErrorLine error={error} />
        <SubmitButton busy={busy} label="Sign up" busyLabel="Creating account..." />
      </form>
      <div class="auth-links">
        <span>
          Already have an account?{' '}
          <button type="button" class="link-button" onClick={props.toLogin}>
            Sign in
          </button>
        </span>
      </div>
    </AuthCard>
  );
}

export function VerifyScreen(props: {
  account: AccountServices;
  email: string;
  password: string;
  finish: (token: string) => Promise<void>;
  back: () => void;
}) {
  const [code, setCode] = useState('');
  const { busy, error, run } = useSubmit('Verification failed');
  const submit = () =>
    run(async () => {
      await props.account.verifyEmail(props.email, code);
      const token = await props.account.signIn(props.email, props.password);
      if (!token) throw new Error('No auth token received after verification');
      // Handed on without waiting: the controller takes it from here.
      props.finish(token).catch((e) => console.error('[auth] finishing the sign-in failed:', e));
    });
  return (
    <AuthCard subtitle="Enter verification code">
      <form class="form" onSubmit={onSubmit(submit)}>
        <SentTo email={props.email} />
        <CodeField label="Verification code" focus value={code} onValue={setCode} />
        <ErrorLine error={error} />
        <SubmitButton busy={busy} disabled={code.length < 6} label="Verify" busyLabel="Verifying..." />
        <BackButton label="Back" onClick={props.back} />
      </form>
    </AuthCard>
  );
}

export function ForgotScreen(props: {
  account: AccountServices;
  toReset: (email: string) => void;
  toLogin: () => void;
}) {
  const [email, setEmail] = useState('');
  const { busy, error, run } = useSubmit('Request failed');
  const submit = () =>
    run(async () => {
      await props.account.requestPasswordReset(email);
      props.toReset(email);
    });
  return (
    <AuthCard subtitle={RESET_SUBTITLE}>
      <form class="form" onSubmit={onSubmit(submit)}>
        <p class="auth-text">Enter your email and we'll send you a code.</p>
        <EmailField focus value={email} onValue={setEmail} />
        <ErrorLine error={error} />
        <SubmitButton busy={busy} label="Send code" busyLabel="Sending..." />
        <BackButton label="Back to sign in" onClick={props.toLogin} />
      </form>
    </AuthCard>
  );
}

export function ResetScreen(props: {
  account: AccountServices;
  email: string;
  toLogin: () => void;
  back: () => void;
}) {
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const { busy, error, setError, run } = useSubmit('Update failed');
  const submit = () => {
    if (password !== confirm) return setError('Passwords do not match.');
    if (password.length < 6) return setError('Password must be at least 6 characters.');
    return run(async () => {
      await props.account.resetPassword(props.email, code, password);
      props.toLogin();
    });
  };
  return (
    <AuthCard subtitle={RESET_SUBTITLE}>
      <form class="form" onSubmit={onSubmit(submit)}>
        <SentTo email={props.email} />
        <CodeField label="Reset code" focus value={code} onValue={setCode} />
        <NewPasswordField
          label="New password"
          placeholder="Min. 6 characters"
          value={password}
          onValue={setPassword}
        />
        <NewPasswordField
          label="Confirm password"
          placeholder="Repeat your password"
          value={confirm}
          onValue={setConfirm}
        />
        <ErrorLine error={error} />
        <SubmitButton
          busy={busy}
          disabled={code.length < 6}
          label="Update password"
          busyLabel="Updating..."
        />
        <BackButton label="Back" onClick={props.back} />
      </form>
    </AuthCard>
  );
}
