// The sign-in flow: which account screen is shown, and what moves between them carry.
import { useState } from 'preact/hooks';
import type { AccountServices } from '../controller/types';
import { ForgotScreen, LoginScreen, ResetScreen, SignupScreen, VerifyScreen } from './screens';

export type AuthMode = 'login' | 'signup' | 'signup-otp' | 'forgot' | 'forgot-reset';

type Step = { mode: AuthMode; email: string; password: string; n: number };

export type AuthFlowProps = {
  initialMode: 'login' | 'signup';
  /**
   * Receives the session token once signed in (it hands the service address and the token to the
   * back end); the sign-in screen stays busy until it returns.
   */
  onComplete: (token: string) => Promise<void> | void;
  /** The account requests (a sign-up sends a guest's session token along). */
  account: AccountServices;
};

export function AuthFlow({ initialMode, onComplete, account }: AuthFlowProps) {
  const [step, setStep] = useState<Step>({ mode: initialMode, email: '', password: '', n: 0 });
  // Every move gets a fresh screen (new key), carrying only the e-mail address and password given.
  const go = (mode: AuthMode, email = '', password = '') =>
    setStep((s) => ({ mode, email, password, n: s.n + 1 }));
  const finish = async (token: string) => {
    await onComplete(token);
  };
  const key = step.n;
  switch (step.mode) {
    case 'login':
      return (
        <LoginScreen
          key={key}
          account={account}
          finish={finish}
          toSignup={() => go('signup')}
          toForgot={() => go('forgot')}
        />
      );
    case 'signup':
      return (
        <SignupScreen
          key={key}
          account={account}
          toVerify={(e, p) => go('signup-otp', e, p)}
          toLogin={() => go('login')}
        />
      );
    case 'signup-otp':
      return (
        <VerifyScreen
          key={key}
          account={account}
          email={step.email}
          password={step.password}
          finish={finish}
          back={() => go('signup')}
        />
      );
    case 'forgot':
      return (
        <ForgotScreen
          key={key}
          account={account}
          toReset={(e) => go('forgot-reset', e)}
          toLogin={() => go('login')}
        />
      );
    case 'forgot-reset':
      return (
        <ResetScreen
          key={key}
          account={account}
          email={step.email}
          toLogin={() => go('login')}
          back={() => go('forgot')}
        />
      );
  }
}
