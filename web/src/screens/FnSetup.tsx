// Makes the Fn key reach the application: configures the system's single-press Fn action and
// tests that a press arrives, with manual steps when the automatic change is not enough.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import Globe from 'lucide-preact/icons/globe';
import type { Controller, SystemServices, Unlisten } from '../controller/types';
import { SetupCard, useMounted } from './SetupCard';

/** How long the test waits for an Fn press. */
export const FN_TEST_TIMEOUT_MS = 4000;

type Phase = 'initial' | 'testing' | 'manual';

const SUBTITLE =
  'To use the Fn key for dictation, Velmora needs to configure a macOS setting. This only disables the single-press emoji shortcut — Fn+E and other Fn combinations still work.';
const MANUAL_SUBTITLE =
  'We configured the setting automatically, but macOS might need a manual change or a restart to apply it.';

/**
 * Runs the back end's capture mode until an Fn press arrives (true) or the wait runs out (false).
 * Any failing command counts as a failed test. `cancelled` ends the wait early (screen left).
 */
async function testFnKey(system: SystemServices, cancelled: { onCancel?: () => void }): Promise<boolean> {
  let unlisten: Unlisten | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pressed = false;
  try {
    let settle!: (pressed: boolean) => void;
    const arrived = new Promise<boolean>((done) => (settle = done));
    cancelled.onCancel = () => settle(false);
    unlisten = await system.onShortcutCaptureFn(() => settle(true));
    await system.startShortcutCapture();
    timer = setTimeout(() => settle(false), FN_TEST_TIMEOUT_MS);
    pressed = await arrived;
  } catch (e) {
    console.warn('[fn] Fn key test failed:', e);
    pressed = false;
  } finally {
    clearTimeout(timer);
    unlisten?.();
  }
  try {
    await system.stopShortcutCapture();
  } catch (e) {
    console.warn('[fn] Could not stop the capture:', e);
    return false;
  }
  return pressed;
}

export function FnSetup({ controller }: { controller: Controller }) {
  const { system } = controller;
  const [phase, setPhase] = useState<Phase>('initial');
  const [testing, setTesting] = useState(false);
  const [failed, setFailed] = useState(false);
  const mounted = useMounted();
  const done = () =>
    controller.fnSetupCompleted().catch((e) => console.error('[fn] Could not finish the setup:', e));
  const running = useRef<{ onCancel?: () => void } | null>(null);
  const testButton = useRef<HTMLButtonElement>(null);

  // Leaving the screen mid-test ends the wait (the test then turns capture mode off itself).
  useEffect(() => () => running.current?.onCancel?.(), []);

  useLayoutEffect(() => {
    if (phase === 'manual') testButton.current?.focus();
  }, [phase]);

  const configure = async () => {
    setPhase('testing');
    const ok = await controller.fnAutoConfigure().catch((e) => {
      console.warn('[fn] Auto-configure failed:', e);
      return false;
    });
    if (!mounted.current) return;
    if (ok) await done();
    else setPhase('manual');
  };

  const test = async () => {
    setFailed(false);
    setTesting(true);
    const run = {};
    running.current = run;
    const ok = await testFnKey(system, run);
    running.current = null;
    if (!mounted.current) return;
    setTesting(false);
    if (ok) await done();
    else setFailed(true);
  };

  const skip = (
    <button
      type="button"
      class="btn ghost"
      onClick={() =>
        controller.fnSetupSkipped().catch((e) => console.error('[fn] Could not switch the shortcut:', e))
      }
    >
      Use different shortcut
    </button>
  );

  if (phase !== 'manual') {
    const waiting = phase === 'testing';
    return (
      <SetupCard icon={<Globe size={32} aria-hidden="true" />} title="Fn Key Setup" subtitle={SUBTITLE}>
        {waiting && (
          <p class="status active" role="status">
            Configuring… press the Fn key now
          </p>
        )}
        <div class="setup-actions">
          <button type="button" class="btn primary full" disabled={waiting} onClick={configure}>
            {waiting ? 'Waiting for Fn key…' : 'Configure & Test Fn Key'}
          </button>
          {skip}
        </div>
      </SetupCard>
    );
  }

  return (
    <SetupCard icon={<Globe size={32} aria-hidden="true" />} title="Fn Key Setup" subtitle={MANUAL_SUBTITLE}>
      <ol class="setup-steps">
        <li>
          <span>
            Click <strong>Open Keyboard Settings</strong> below
          </span>
        </li>
        <li>
          <span>
            Set <strong>"Press 🌐 key to"</strong> to <strong>Do Nothing</strong>
          </span>
        </li>
        <li>
          <span>
            Come back and click <strong>Test Fn Key</strong>
          </span>
        </li>
      </ol>
      {testing && (
        <p class="status active" role="status">
          Press the Fn key now…
        </p>
      )}
      {failed && (
        <div class="setup-failure" role="alert">
          <p class="error">The Fn key didn't reach Velmora.</p>
          <p class="setup-hint">
            Make sure "Press 🌐 key to" is set to "Do Nothing", or try restarting your Mac.
          </p>
        </div>
      )}
      <div class="setup-actions row">
        <button
          type="button"
          class="btn secondary"
          onClick={() =>
            system
              .openKeyboardSettings()
              .catch((e) => console.warn('[fn] Could not open the keyboard settings:', e))
          }
        >
          Open Keyboard Settings
        </button>
        <button ref={testButton} type="button" class="btn primary" disabled={testing} onClick={test}>
          {testing ? 'Waiting…' : 'Test Fn Key'}
        </button>
      </div>
      <div class="setup-actions">{skip}</div>
      <p class="setup-note">
        This only disables the single-press emoji shortcut. Fn+E and other Fn combinations still work.
      </p>
    </SetupCard>
  );
}
