// The dashboard: header, status line, shortcut notices, recent transcriptions, feedback strip and
// footer, with the settings, feedback and delete-account dialogs. Its own state starts afresh each
// time it appears.
import { useEffect, useRef, useState } from 'preact/hooks';
import ExternalLink from 'lucide-preact/icons/external-link';
import MessageSquare from 'lucide-preact/icons/message-square';
import SlidersHorizontal from 'lucide-preact/icons/sliders-horizontal';
import type { Controller, InsertMethod } from '../controller/types';
import { useControllerState } from '../ui/useController';
import { useShortcutCapture } from '../ui/ShortcutEditor';
import { UpdateNotice } from '../dialogs/UpdateNotice';
import { FeedbackDialog } from '../dialogs/FeedbackDialog';
import { DeleteAccountDialog } from '../dialogs/DeleteAccountDialog';
import { ShortcutNotice } from './ShortcutNotice';
import { ShortcutLost } from './ShortcutLost';
import { StatusBanner } from './StatusBanner';
import { FailedDictations } from './FailedDictations';
import { RecentTranscriptions } from './RecentTranscriptions';
import { SettingsDialog } from './SettingsDialog';
import '../styles/dashboard.css';

const RECHECK_AFTER_GRANT_MS = 1000;

export function Dashboard({ controller }: { controller: Controller }) {
  const { guest, status, statusNote } = useControllerState(controller);
  const { system } = controller;
  const capture = useShortcutCapture(controller);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [granted, setGranted] = useState(true);
  const [version, setVersion] = useState<string | null>(null);
  const alive = useRef(true);
  const grantTimer = useRef<number | undefined>(undefined);
  const settingsButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    alive.current = true;
    system
      .appVersion()
      .then((v) => alive.current && setVersion(v))
      .catch((e) => console.error('Failed to read the application version:', e));
    let unlisten: (() => void) | undefined;
    system
      .onTrayFeedback(() => setFeedbackOpen(true))
      .then((u) => (alive.current ? (unlisten = u) : u()))
      .catch((e) => console.error("Failed to listen for the tray's feedback request", e));
    return () => {
      alive.current = false;
      unlisten?.();
      window.clearTimeout(grantTimer.current);
    };
  }, [system]);

  // A failed check leaves the remembered answer as it was.
  const checkAccessibility = async (): Promise<boolean | undefined> => {
    try {
      const ok = await system.checkAccessibility();
      if (alive.current) setGranted(ok);
      return ok;
    } catch {
      return undefined;
    }
  };

  const openSettings = () => {
    setSettingsOpen(true);
    void checkAccessibility();
  };

  const setInsertMethod = async (method: InsertMethod) => {
    // The controller stores the method and, without the permission, shows the permission screen.
    void controller.setInsertMethod(method);
    if (method !== 'typing') return;
    if ((await checkAccessibility()) === false && system.isMac())
      await system
        .openAccessibilitySettings()
        .catch((e) => console.error('Failed to open accessibility settings:', e));
  };

  const grantPermission = () => {
    void system
      .openAccessibilitySettings()
      .catch((e) => console.error('Failed to open accessibility settings:', e));
    window.clearTimeout(grantTimer.current);
    grantTimer.current = window.setTimeout(() => void checkAccessibility(), RECHECK_AFTER_GRANT_MS);
  };

  const openWebApp = () =>
    void system
      .openUrl(`${system.webBase()}/dashboard`)
      .catch((e) => console.error('Failed to open the web app:', e));

  return (
    <div class="container dashboard">
      <header class="dash-top">
        <UpdateNotice controller={controller} />
        <div class="header dash-header">
          <img class="dash-logo" src="/images/velmora-logo.png" width={32} height={32} alt="" />
          <h1 class="dash-title">Velmora</h1>
          <div class="dash-actions">
            <button
              ref={settingsButton}
              type="button"
              class="btn ghost icon-only"
              aria-label="Settings"
              title="Settings"
              onClick={openSettings}
            >
              <SlidersHorizontal size={18} aria-hidden="true" />
            </button>
            <button
              type="button"
              class="btn ghost icon-only"
              aria-label="Open Web App"
              title="Open Web App"
              onClick={openWebApp}
            >
              <ExternalLink size={18} aria-hidden="true" />
            </button>
            {guest ? (
              <button type="button" class="btn primary small" onClick={() => controller.requestSignUp()}>
                Sign up free
              </button>
            ) : (
              <button type="button" class="btn ghost" onClick={() => void controller.signOut()}>
                Sign out
              </button>
            )}
          </div>
        </div>
      </header>

      <main class="dash-content">
        <p class="visually-hidden" role="status">
          {status ?? ''}
          {statusNote ? ` ${statusNote}` : ''}
        </p>
        {status && (
          <StatusBanner status={status} note={statusNote} onDismiss={() => controller.dismissStatus()} />
        )}
        <ShortcutNotice controller={controller} onOpenSettings={openSettings} returnFocus={settingsButton} />
        <ShortcutLost controller={controller} />
        <FailedDictations controller={controller} />
        <RecentTranscriptions controller={controller} />
      </main>

      <footer class="dash-bottom">
        <div class="feedback-strip">
          <button
            type="button"
            class="btn ghost icon-only feedback-button"
            aria-label="Send Feedback"
            title="Send Feedback"
            onClick={() => setFeedbackOpen(true)}
          >
            <MessageSquare size={16} aria-hidden="true" />
          </button>
        </div>
        <p class="footer">100% EU-hosted. GDPR-compliant.</p>
      </footer>

      {settingsOpen && (
        <SettingsDialog
          controller={controller}
          capture={capture}
          accessibilityGranted={granted}
          onInsertMethod={(m) => void setInsertMethod(m)}
          onGrantPermission={grantPermission}
          version={version}
          onClose={() => setSettingsOpen(false)}
          onDeleteAccount={() => {
            setSettingsOpen(false);
            setDeleteOpen(true);
          }}
        />
      )}
      <FeedbackDialog controller={controller} open={feedbackOpen} onClose={() => setFeedbackOpen(false)} />
      <DeleteAccountDialog controller={controller} open={deleteOpen} onClose={() => setDeleteOpen(false)} />
    </div>
  );
}
