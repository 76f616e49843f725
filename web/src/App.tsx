// The page's top: the screen the application controller asks for.
import type { Controller } from './controller/types';
import { useControllerState } from './ui/useController';
import { AuthFlow } from './auth/AuthFlow';
import { Onboarding } from './screens/Onboarding';
import { PermissionSetup } from './screens/PermissionSetup';
import { FnSetup } from './screens/FnSetup';
import { Dashboard } from './dashboard/Dashboard';
import { LoadingScreen } from './dashboard/LoadingScreen';

export function App({ controller }: { controller: Controller }) {
  const { screen, loginMode } = useControllerState(controller);
  switch (screen) {
    case 'loading':
      return <LoadingScreen controller={controller} />;
    case 'onboarding':
      return <Onboarding controller={controller} />;
    case 'login':
      // A new key per mode: "Sign up free" on the dashboard always opens a fresh flow.
      return (
        <AuthFlow
          key={loginMode}
          initialMode={loginMode}
          onComplete={controller.completeSignIn}
          account={controller.account}
        />
      );
    case 'permission-setup':
      return <PermissionSetup controller={controller} />;
    case 'fn-setup':
      return <FnSetup controller={controller} />;
    case 'dashboard':
      return <Dashboard controller={controller} />;
  }
}
