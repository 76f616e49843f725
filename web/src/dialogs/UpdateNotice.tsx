// The update notice at the top of the dashboard. It runs its own checks while mounted: one at once
// (each appearance of the dashboard starts afresh), then one each time the page becomes visible
// again, but no sooner than four hours after the last successful check.
import { useEffect, useRef, useState } from 'preact/hooks';
import CircleArrowUp from 'lucide-preact/icons/circle-arrow-up';
import '../styles/dialogs.css';
import type { Controller } from '../controller/types';
import { failureStatus } from '../controller/failures';
import { isNewerVersion } from './version';

/** The least time between two successful checks (4 hours). */
export const UPDATE_CHECK_INTERVAL_MS = 14_400_000;

export function UpdateNotice({ controller }: { controller: Controller }) {
  const [newer, setNewer] = useState<string | null>(null);
  const lastSuccess = useRef<number | null>(null);
  const checking = useRef(false);

  useEffect(() => {
    let alive = true;
    const check = async (forced: boolean) => {
      if (checking.current) return;
      if (
        !forced &&
        lastSuccess.current !== null &&
        Date.now() - lastSuccess.current < UPDATE_CHECK_INTERVAL_MS
      )
        return;
      checking.current = true;
      try {
        const running = await controller.system.appVersion();
        const latest = await controller.account.latestVersion();
        // No version in the answer ends the check; it does not count as successful.
        if (!alive || latest === undefined) return;
        lastSuccess.current = Date.now();
        setNewer(isNewerVersion(latest, running) ? latest : null);
      } catch (e) {
        // An error status ends the check quietly; anything else is worth a line in the log.
        if (failureStatus(e) === 0) console.warn('Update check failed', e);
      } finally {
        checking.current = false;
      }
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') void check(false);
    };
    void check(true);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      alive = false;
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [controller]);

  if (!newer) return null;

  const open = () => {
    controller.system
      .openUrl(`${controller.system.webBase()}/download`)
      .catch((e) => console.warn('Failed to open the download page:', e));
  };

  return (
    <button type="button" class="update-notice" onClick={open}>
      <CircleArrowUp size={16} aria-hidden="true" />
      New version {newer} available — update now
    </button>
  );
}
