// The back end as the page sees it: every command, event and shell service by name, typed. This is
// the only module that talks to the bridge; no other file spells a command or event name.
import { windowBridge, type Bridge } from './bridge';

export type Unlisten = () => void;
export type ShortcutState = 'Pressed' | 'Released';

/** A message on the recording indicator; no duration means its default, 0 until unlocked. */
export type OverlayMessage = { text: string; showSpinner?: boolean; durationMs?: number };

/** The final result of a transcription, as the page may receive it (every field may be missing). */
export type TranscribeDone = { id?: unknown; polishedText?: unknown; processingMs?: unknown };

/** A recording kept until its words arrived (`list_kept`, `keep_recording`). */
export type KeptRecording = {
  id: string;
  /** When the recording stopped (Unix ms). */
  createdMs: number;
  durationMs: number;
  insertMethod: string;
  /** "sending", or the failure's text. */
  outcome: string;
  bytes: number;
  /** False: the file is damaged and can only be discarded. */
  readable: boolean;
};

/** How the shortcut works in this session (`get_shortcut_mode`). */
export type ShortcutMode = {
  /** The shortcut reports press and release; otherwise only the toggle command drives it. */
  holdToTalk: boolean;
  /** The Fn key and modifier-only holds can be read. */
  keyTap: boolean;
  /** What to bind in the desktop's keyboard settings where there is no hold to talk. */
  toggleCommand: string;
  /** Why hold to talk stopped working (the desktop refused or withdrew the shortcut); empty otherwise. */
  problem?: string;
};

/** A `shortcut:mode` payload as a ShortcutMode; null when it is not one. */
export function shortcutModeOf(payload: unknown): ShortcutMode | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.holdToTalk !== 'boolean' || typeof p.toggleCommand !== 'string') return null;
  return {
    holdToTalk: p.holdToTalk,
    keyTap: p.keyTap === true,
    toggleCommand: p.toggleCommand,
    problem: typeof p.problem === 'string' ? p.problem : '',
  };
}

/** A command's error as text (the shell rejects with a string; be lenient with anything else). */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error == null) return '';
  try {
    return typeof error === 'object' ? JSON.stringify(error) : String(error);
  } catch {
    return String(error);
  }
}

export function createBackend(bridge: Bridge = windowBridge()) {
  const call = <T = void>(command: string, args?: Record<string, unknown>) => bridge.invoke<T>(command, args);
  const on = <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> =>
    bridge.listen<T>(event, (e) => handler(e.payload));
  const signal = (event: string) => (handler: () => void) => on<unknown>(event, () => handler());

  // Global-shortcut events reach the window that registered the combination; their listeners live
  // as long as the registrations and go with unregister-all.
  const shortcutListeners: Unlisten[] = [];
  const dropShortcutListeners = () => {
    for (const remove of shortcutListeners.splice(0)) remove();
  };

  return {
    // Session credentials and service address
    getStoredToken: () => call<string | null>('get_stored_token'),
    storeToken: (token: string) => call('store_token', { token }),
    deleteStoredToken: () => call('delete_stored_token'),
    setAuthToken: (token: string | null) => call('set_auth_token', { token }),
    getAuthToken: () => call<string | null>('get_auth_token'),
    setApiUrl: (url: string) => call('set_api_url', { url }),

    // Application and windows
    getPlatform: () => call<string>('get_platform'),
    restartApp: () => call('restart_app'),
    showMainWindow: () => call('show_main_window'),

    // Recording and transcription
    startRecording: () => call('start_recording'),
    /** The encoded recording; pass it to `transcribeStream` unchanged (large arrays travel as tokens). */
    stopRecording: () => call<number[]>('stop_recording'),
    transcribeStream: (audioData: number[], enhancementLevel: string, typeDirect: boolean) =>
      call('transcribe_stream', { audioData, enhancementLevel, typeDirect }),
    /** The level the next dictation will ask for, so its recording can go to the service at once. */
    setEnhancementLevel: (enhancementLevel: string) => call('set_enhancement_level', { enhancementLevel }),

    // Kept recordings: a recording stays on disk until its words have arrived
    /** Keeps a stopped recording before it is sent; pass the array `stopRecording` gave, unchanged. */
    keepRecording: (audioData: number[], insertMethod: string) =>
      call<KeptRecording | null>('keep_recording', { audioData, insertMethod }),
    listKept: () => call<KeptRecording[] | null>('list_kept'),
    /** Sends a kept recording again in one piece; the service's transcription (never typed). */
    retryKept: (id: string, enhancementLevel: string) =>
      call<{ polishedText?: unknown; rawTranscript?: unknown } | null>('retry_kept', {
        id,
        enhancementLevel,
      }),
    markKept: (id: string, outcome: string) => call('mark_kept', { id, outcome }),
    discardKept: (id: string) => call('discard_kept', { id }),
    discardAllKept: () => call('discard_all_kept'),
    /** Shows or hides the tray's "Retry last dictation". */
    setTrayRetry: (available: boolean) => call('set_tray_retry', { available }),

    // Hotkey and keyboard settings
    startHotkey: (shortcut: string) => call('start_hotkey', { shortcut }),
    stopHotkey: () => call('stop_hotkey'),
    startShortcutCapture: () => call('start_shortcut_capture'),
    stopShortcutCapture: () => call('stop_shortcut_capture'),
    getFnUsageType: () => call<number>('get_fn_usage_type'),
    setFnUsageType: (value: number) => call('set_fn_usage_type', { value }),
    openKeyboardSettings: () => call('open_keyboard_settings'),
    openAccessibilitySettings: () => call('open_accessibility_settings'),
    checkAccessibility: () => call<boolean>('check_accessibility_permission'),
    getShortcutMode: () => call<ShortcutMode | null>('get_shortcut_mode'),

    // Recording indicator
    repositionOverlay: () => call('reposition_overlay'),
    setIndicatorTheme: (theme: string) => call('set_indicator_theme', { theme }),
    overlayMessage: (message: OverlayMessage) => bridge.emit('overlay:message', message),
    overlayUnlock: () => bridge.emit('overlay:unlock', null),

    // Events
    onHotkeyPressed: signal('hotkey:pressed'),
    onHotkeyReleased: signal('hotkey:released'),
    onShortcutCaptureFn: signal('shortcut-capture:fn'),
    /** Hold to talk stopped (the desktop refused or withdrew the shortcut) or came back. */
    onShortcutMode: (handler: (mode: unknown) => void) => on<unknown>('shortcut:mode', handler),
    onTrayFeedback: signal('tray:feedback'),
    onTrayRetry: signal('tray:retry-last'),
    onSttDone: (handler: (text: unknown) => void) => on<unknown>('transcribe:stt_done', handler),
    onTranscribeDone: (handler: (result: unknown) => void) => on<unknown>('transcribe:done', handler),
    onTranscribeError: (handler: (text: unknown) => void) => on<unknown>('transcribe:error', handler),
    /** A streamed piece of text could not be typed into the focused application (the error text). */
    onTypeFailed: (handler: (text: unknown) => void) => on<unknown>('transcribe:type_failed', handler),
    /** The keyboard focus left the window the user dictated into: typing stopped there. */
    onFocusMoved: signal('transcribe:focus_moved'),
    onOpenUrl: (handler: (url: unknown) => void) => on<unknown>('overlay:open-url', handler),

    // Shell services
    clipboardWrite: (text: string) => call('plugin:clipboard|write_text', { text }),
    openUrl: (url: string) => call('plugin:opener|open_url', { url }),
    appVersion: () => call<string>('plugin:app|version'),
    autostart: {
      isEnabled: () => call<boolean>('plugin:autostart|is_enabled'),
      enable: () => call('plugin:autostart|enable'),
      disable: () => call('plugin:autostart|disable'),
    },
    globalShortcut: {
      /** Registers a key combination; `handler` gets "Pressed" and "Released" for it. */
      async register(shortcut: string, handler: (state: ShortcutState) => void): Promise<void> {
        const forThis = (payload: unknown) => {
          const p = payload as { shortcut?: unknown; state?: unknown } | null;
          if (p?.shortcut !== shortcut) return;
          if (p.state === 'Pressed' || p.state === 'Released') handler(p.state);
        };
        const removers = await Promise.all([
          on('global-shortcut:pressed', forThis),
          on('global-shortcut:released', forThis),
        ]);
        try {
          await call('plugin:global-shortcut|register', { shortcut });
          shortcutListeners.push(...removers);
        } catch (e) {
          for (const remove of removers) remove();
          throw e;
        }
      },
      async unregisterAll(): Promise<void> {
        dropShortcutListeners();
        await call('plugin:global-shortcut|unregister_all');
      },
    },
  };
}

export type Backend = ReturnType<typeof createBackend>;
