// Asks for the Accessibility permission that inserting text at the cursor needs, and checks it.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import Lock from 'lucide-preact/icons/lock';
import type { Controller } from '../controller/types';
import { SetupCard, useMounted } from './SetupCard';

/** The settings take a moment to report a freshly enabled permission. */
const CHECK_DELAY_MS = 500;

const SUBTITLE =
  "Velmora is an assistive input tool — it lets users with RSI, motor impairments, dyslexia, or chronic pain interact with their Mac through speech instead of a keyboard. To insert dictated text at the cursor in any app, Velmora needs the same macOS Accessibility permission that Apple's own Voice Control uses.";

export function PermissionSetup({ controller }: { controller: Controller }) {
  const { system } = controller;
  const [requested, setRequested] = useState(false);
  const [checking, setChecking] = useState(false);
  const [failed, setFailed] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const leaving = useRef(false);
  const mounted = useMounted();
  const primary = useRef<HTMLButtonElement>(null);

  // Each new set of buttons takes the focus on its main one, so a keyboard user is never left on
  // a button that went away (in the same frame, so no key press falls on the page in between).
  useLayoutEffect(() => {
    if (requested) primary.current?.focus();
  }, [requested, failed]);

  const openSettings = () =>
    system
      .openAccessibilitySettings()
      .catch((e) => console.warn('[permission] Could not open the settings:', e));

  const request = async () => {
    await openSettings();
    if (mounted.current) setRequested(true);
  };

  const proceed = () => {
    if (leaving.current) return;
    leaving.current = true;
    controller.permissionGranted().catch((e) => {
      leaving.current = false;
      console.error('[permission] Could not continue:', e);
    });
  };

  const check = async () => {
    setChecking(true);
    await new Promise((done) => setTimeout(done, CHECK_DELAY_MS));
    const granted = await system.checkAccessibility().catch((e) => {
      console.warn('[permission] Check failed:', e);
      return false;
    });
    if (!mounted.current) return;
    setChecking(false);
    if (granted) proceed();
    else setFailed(true);
  };

  const restart = () => {
    setRestarting(true);
    system.restartApp().catch((e) => console.error('[permission] Restart failed:', e));
  };

  let body;
  if (!requested) {
    body = (
      <>
        <ol class="setup-steps">
          <li>Click the button below to open the permission dialog</li>
          <li>
            <span>
              Click <strong>Open System Settings</strong> in the macOS popup
            </span>
          </li>
          <li>
            <span>
              Toggle <strong>Velmora</strong> on in the list
            </span>
          </li>
        </ol>
        <div class="setup-actions">
          <button type="button" class="btn primary full" onClick={request}>
            Request Permission
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <ol class="setup-steps">
          <li>
            <span>
              Find <strong>Velmora</strong> in System Settings and toggle it <strong>on</strong>
            </span>
          </li>
          <li>
            <span>
              Come back here and click <strong>I've enabled it</strong>
            </span>
          </li>
        </ol>
        {failed && (
          <div class="setup-failure" role="alert">
            <p class="error">Permission not detected yet.</p>
            <p class="setup-hint">
              macOS requires a restart after enabling the permission for the first time. Click{' '}
              <strong>Restart app</strong> to apply it.
            </p>
          </div>
        )}
        {failed ? (
          <div class="setup-actions">
            <button
              ref={primary}
              type="button"
              class="btn primary full"
              disabled={restarting}
              onClick={restart}
            >
              {restarting ? 'Restarting...' : 'Restart app'}
            </button>
            <button type="button" class="btn secondary full" disabled={checking} onClick={check}>
              {checking ? 'Checking...' : 'Check again'}
            </button>
            <button type="button" class="btn secondary full" onClick={proceed}>
              Continue anyway
            </button>
          </div>
        ) : (
          <div class="setup-actions">
            <button ref={primary} type="button" class="btn primary full" disabled={checking} onClick={check}>
              {checking ? 'Checking...' : "I've enabled it"}
            </button>
            <button
              type="button"
              class="btn secondary full"
              onClick={() => {
                setFailed(false);
                openSettings();
              }}
            >
              Open Settings again
            </button>
          </div>
        )}
      </>
    );
  }

  return (
    <SetupCard
      icon={<Lock size={32} aria-hidden="true" />}
      title="Accessibility Permission Required"
      subtitle={SUBTITLE}
    >
      {body}
      <p class="setup-note">
        One-time setup. Required so dictated text can be inserted at the cursor in any application — the core
        accessibility function.
      </p>
    </SetupCard>
  );
}
