// The dictation hotkey: a key combination through the global shortcut service, or the Fn key through
// the back end's own hotkey; and the Fn auto-configure that checks an Fn press reaches the program.
import { errorText, shortcutModeOf, type Backend, type Unlisten } from '../backend';
import type { Logger } from '../session';
import type { DictationFlow } from './dictation';
import { STATUS } from './texts';
import type { Timers } from './timers';

const FN_CAPTURE_WAIT_MS = 3_000;
const SHORTCUT_FAILURE_CLEAR_MS = 5_000;

export type HotkeyDeps = {
  backend: Backend;
  timers: Timers;
  log: Logger;
  dictation: Pick<DictationFlow, 'press' | 'release' | 'abandon' | 'open'>;
  setStatus: (status: string | null) => void;
  clearStatusAfter: (ms: number) => void;
  /** True once the page is going away: no registration is made any more. */
  disposed: () => boolean;
  /** Shows (or, with null, clears) the notice that hold to talk stopped. */
  setShortcutLost: (lost: { problem: string; toggleCommand: string } | null) => void;
};

const SHORTCUT_LOST_MESSAGE_MS = 5_000;

export function createHotkey(d: HotkeyDeps) {
  const { backend, timers, log, dictation } = d;
  let fnListeners: Unlisten[] = [];
  let registering: Promise<void> = Promise.resolve();

  const dropFnListeners = () => {
    for (const remove of fnListeners.splice(0)) remove();
  };

  /** Every registration off; a key held meanwhile ends as a release. */
  const unregisterAll = async () => {
    await dictation.abandon();
    await backend.globalShortcut.unregisterAll().catch(() => undefined);
    await backend.stopHotkey().catch(() => undefined);
    dropFnListeners();
  };

  const doRegister = async (shortcut: string) => {
    await unregisterAll();
    if (d.disposed()) return;
    dictation.open();
    if (shortcut === 'fn') {
      try {
        await backend.startHotkey('fn');
        fnListeners = await Promise.all([
          backend.onHotkeyPressed(() => dictation.press()),
          backend.onHotkeyReleased(() => void dictation.release()),
        ]);
        d.setStatus(null);
      } catch (e) {
        log.error('Failed to start Fn hotkey:', errorText(e));
        d.setStatus(STATUS.fnFailed);
      }
      return;
    }
    try {
      await backend.globalShortcut.register(shortcut, (s) =>
        s === 'Pressed' ? dictation.press() : void dictation.release(),
      );
      d.setStatus(null);
    } catch (e) {
      const text = errorText(e);
      log.error('Failed to register shortcut:', text);
      d.setStatus(`Failed to register shortcut: ${shortcut} — ${text}`);
      d.clearStatusAfter(SHORTCUT_FAILURE_CLEAR_MS);
    }
  };

  /** Registrations run one after another, so two quick changes never leave both in force. */
  const register = (shortcut: string): Promise<void> => {
    registering = registering.then(() => doRegister(shortcut));
    return registering;
  };

  /** True when an Fn press reached the program within the capture wait. */
  const fnAutoConfigure = async (): Promise<boolean> => {
    let stopListening: Unlisten | undefined;
    try {
      const usage = await backend.getFnUsageType();
      log.info('[fn] Current AppleFnUsageType:', usage);
      if (usage !== 0) {
        await backend.setFnUsageType(0);
        log.info('[fn] Set AppleFnUsageType to 0 (Do Nothing)');
      }
      let pressed!: () => void;
      const fnPressed = new Promise<boolean>((resolve) => (pressed = () => resolve(true)));
      let listening = true;
      try {
        stopListening = await backend.onShortcutCaptureFn(() => pressed());
      } catch (e) {
        log.error('[fn] Could not listen for the Fn key:', errorText(e));
        listening = false;
      }
      await backend.startShortcutCapture();
      let timer: ReturnType<typeof timers.after> | undefined;
      const result = listening
        ? await Promise.race([
            fnPressed,
            new Promise<boolean>(
              (resolve) => (timer = timers.after(FN_CAPTURE_WAIT_MS, () => resolve(false))),
            ),
          ])
        : false;
      timers.cancel(timer);
      await backend.stopShortcutCapture();
      return result;
    } catch (e) {
      log.error('[fn] Auto-configure failed:', errorText(e));
      return false;
    } finally {
      stopListening?.();
    }
  };

  /** `shortcut:mode`: hold to talk stopped (the notice, and a word on the indicator) or came back. */
  const onShortcutMode = (payload: unknown) => {
    const mode = shortcutModeOf(payload);
    if (!mode) return;
    if (mode.holdToTalk) {
      log.info('[hotkey] Hold to talk works again');
      d.setShortcutLost(null);
      return;
    }
    const problem = mode.problem || 'the desktop withdrew the shortcut';
    log.warn('[hotkey] Hold to talk stopped:', problem);
    d.setShortcutLost({ problem, toggleCommand: mode.toggleCommand });
    void backend
      .overlayMessage({ text: STATUS.shortcutLost, durationMs: SHORTCUT_LOST_MESSAGE_MS })
      .catch(() => undefined);
  };

  return { register, unregisterAll, dropFnListeners, fnAutoConfigure, onShortcutMode };
}

export type Hotkey = ReturnType<typeof createHotkey>;
