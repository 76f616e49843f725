// What the screens see of the application controller: its state and the operations they call.
// Screens and dialogs read `state()` (re-rendered through `subscribe`) and call the operations;
// they never reach the back end, the service or local storage themselves.
import type { Transcription } from '../api/user';

export type { Transcription };

import type { KeptRecording, ShortcutMode } from '../backend';

export type { KeptRecording, ShortcutMode };
export type Screen = 'loading' | 'onboarding' | 'login' | 'permission-setup' | 'fn-setup' | 'dashboard';
export type Theme = 'system' | 'light' | 'dark';
export type InsertMethod = 'typing' | 'clipboard';
export type EnhancementLevel = 'NONE' | 'LIGHT' | 'STANDARD' | 'HEAVY';
export type WritingStyle = 'AUTO' | 'FORMAL' | 'INFORMAL' | 'CHEEKY';
export type LoginMode = 'login' | 'signup';

/** The default dictation shortcut. */
export const DEFAULT_SHORTCUT = 'CommandOrControl+Shift+Space';

export type Preferences = {
  /** "fn" or a key combination ("CommandOrControl+Shift+K", "F5"). */
  shortcut: string;
  insertMethod: InsertMethod;
  indicatorTheme: Theme;
  appTheme: Theme;
  autostart: boolean;
  enhancementLevel: EnhancementLevel;
  writingStyle: WritingStyle;
  /** A language code or "auto". */
  preferredLanguage: string;
  /** Higher contrast on (true) or off (false); null follows the system's contrast preference. */
  highContrast: boolean | null;
  /** Recordings are kept until their words arrive (on unless turned off). */
  keepRecordings: boolean;
};

export type ControllerState = {
  screen: Screen;
  guest: boolean;
  /** The status line; null when empty. */
  status: string | null;
  loginMode: LoginMode;
  prefs: Preferences;
  /** Whether "velmora:shortcut_banner_dismissed" is "true". */
  shortcutNoticeDismissed: boolean;
  /** A second line under the status line (a failed dictation's recording was kept). */
  statusNote: string | null;
  /** Recordings whose words did not arrive, newest first. */
  kept: KeptRecording[];
  /** The kept recording being sent again. */
  retrying: string | null;
  /** Why the last recording could not be kept; null when keeping works. */
  keepFailed: string | null;
  /** Changes when the recent transcriptions have something new (a retried dictation). */
  recentVersion: number;
  /** Hold to talk stopped in this session (the desktop refused or withdrew the shortcut): why, and
   * what to bind meanwhile; null while it works. */
  shortcutLost: { problem: string; toggleCommand: string } | null;
};

export type Unlisten = () => void;

/**
 * Back-end services the screens use directly (permission screen, Fn setup, shortcut editor,
 * dashboard). The controller passes them through its typed back-end module, so screens never spell
 * a command or event name.
 */
export interface SystemServices {
  /** True when the user agent contains "Mac". */
  isMac(): boolean;
  checkAccessibility(): Promise<boolean>;
  /** How the shortcut works in this session; null when the back end does not say. */
  shortcutMode(): Promise<ShortcutMode | null>;
  openAccessibilitySettings(): Promise<void>;
  openKeyboardSettings(): Promise<void>;
  restartApp(): Promise<void>;
  startShortcutCapture(): Promise<void>;
  stopShortcutCapture(): Promise<void>;
  /** `shortcut-capture:fn`. */
  onShortcutCaptureFn(handler: () => void): Promise<Unlisten>;
  /** Hold to talk stopped or came back: how the shortcut works now. */
  onShortcutMode(handler: (mode: ShortcutMode) => void): Promise<Unlisten>;
  /** `transcribe:done` (the dashboard reloads its list). */
  onTranscribeDone(handler: () => void): Promise<Unlisten>;
  /** `tray:feedback` (the tray's "Send Feedback"). */
  onTrayFeedback(handler: () => void): Promise<Unlisten>;
  /** The token for a request to the service (`get_auth_token`); null without a session. */
  authToken(): Promise<string | null>;
  appVersion(): Promise<string>;
  /** Opens a URL in the default browser. */
  openUrl(url: string): Promise<void>;
  /** The page's own clipboard access (navigator.clipboard). */
  copyText(text: string): Promise<void>;
  /** The web app base (the service origin), for "/dashboard" and "/download". */
  webBase(): string;
}

/**
 * The service's account and user-data requests of the screens; the controller adds the session
 * token where one is needed. A failure rejects with an Error whose message is fit for the screen;
 * a failed user-data request also carries its HTTP status (`failureStatus` reads it).
 */
export interface AccountServices {
  /** E-mail sign-in: the session token; undefined when the answer carries none. */
  signIn(email: string, password: string): Promise<string | undefined>;
  /** Sends the current session's token along (a guest who signs up keeps their data). */
  signUp(email: string, password: string, name: string): Promise<void>;
  verifyEmail(email: string, code: string): Promise<void>;
  requestPasswordReset(email: string): Promise<void>;
  resetPassword(email: string, code: string, password: string): Promise<void>;
  /** The newest transcriptions; null without a session, or when the answer holds no list (logged). */
  recentTranscriptions(): Promise<Transcription[] | null>;
  sendFeedback(category: string, message: string, contactable: boolean): Promise<void>;
  /** Deletes the signed-in user's account; resolves only when the service confirms it. */
  deleteAccount(): Promise<void>;
  /** The latest desktop version the service announces. */
  latestVersion(): Promise<string | undefined>;
}

export interface Controller {
  state(): ControllerState;
  /** Calls `listener` after every state change; returns the remover. */
  subscribe(listener: (state: ControllerState) => void): Unlisten;
  /** Start-up: preferences, theme, listeners, launch-at-login sync, session restore. Once per page. */
  start(): Promise<void>;
  /** Stops timers and listeners (tests, page unload). */
  dispose(): void;

  readonly system: SystemServices;
  readonly account: AccountServices;
  /** The current session token (the sign-up screen sends a guest's along). */
  sessionToken(): string | null;

  // Sign-in flow
  completeSignIn(token: string): Promise<void>;

  // Onboarding
  createAccount(): void;
  haveAccount(): void;
  continueAsGuest(): Promise<void>;

  // Permission and Fn setup
  permissionGranted(): Promise<void>;
  /** True when an Fn press reached the application within 3000 ms. */
  fnAutoConfigure(): Promise<boolean>;
  fnSetupCompleted(): Promise<void>;
  fnSetupSkipped(): Promise<void>;

  // Dashboard
  requestSignUp(): void;
  signOut(): Promise<void>;
  dismissStatus(): void;
  dismissShortcutNotice(): void;

  // Kept recordings (the dashboard's failed dictations)
  /** Sends a kept recording again: its text goes to the clipboard and the recent list. */
  retryKept(id: string): Promise<boolean>;
  discardKept(id: string): Promise<boolean>;

  // Preference changes (each stores its value; effects as the dashboard's settings describe)
  changeShortcut(shortcut: string): Promise<void>;
  setInsertMethod(method: InsertMethod): Promise<void>;
  setAppTheme(theme: Theme): void;
  setIndicatorTheme(theme: Theme): Promise<void>;
  setAutostart(enabled: boolean): Promise<void>;
  setEnhancementLevel(level: EnhancementLevel): void;
  setWritingStyle(style: WritingStyle): Promise<void>;
  setPreferredLanguage(language: string): Promise<void>;
  setHighContrast(on: boolean): void;
  /** Whether recordings are kept until their words arrive. */
  setKeepRecordings(on: boolean): void;
  /** Server-side preferences (writing style, language) after a sign-in. */
  loadServerPreferences(): Promise<void>;
}
