import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../controller/failures';

/** What every account screen's submit shares: error line, busy flag, fallback text. */
export function useSubmit(fallback: string) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const run = async (work: () => Promise<void>) => {
    setError(null);
    setBusy(true);
    try {
      await work();
    } catch (e) {
      if (mounted.current) setError(errorText(e) || fallback);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
