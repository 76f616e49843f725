// The settings dialog: every preference of the application, the version and the account section.
// The preferences belong to the controller; each choice calls its change operation.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import Check from 'lucide-preact/icons/check';
import Monitor from 'lucide-preact/icons/monitor';
import Moon from 'lucide-preact/icons/moon';
import SlidersHorizontal from 'lucide-preact/icons/sliders-horizontal';
import Sun from 'lucide-preact/icons/sun';
import WandSparkles from 'lucide-preact/icons/wand-sparkles';
import type { Controller, EnhancementLevel, InsertMethod, Theme, WritingStyle } from '../controller/types';
import { useControllerState } from '../ui/useController';
import { Dropdown, type DropdownOption } from '../ui/Dropdown';
import { Modal } from '../ui/Modal';
import { ShortcutEditor, type ShortcutCapture } from '../ui/ShortcutEditor';
import { ShortcutModeHint } from '../ui/ShortcutModeHint';

const INSERT_METHODS: DropdownOption<InsertMethod>[] = [
  { value: 'clipboard', label: 'Copy to Clipboard' },
  { value: 'typing', label: 'Type at Cursor' },
];

const THEMES: DropdownOption<Theme>[] = [
  { value: 'system', label: 'System', icon: <Monitor size={14} /> },
  { value: 'light', label: 'Light', icon: <Sun size={14} /> },
  { value: 'dark', label: 'Dark', icon: <Moon size={14} /> },
];

const wand = (dim = false) => <WandSparkles size={14} style={dim ? { opacity: 0.4 } : undefined} />;
const ENHANCEMENTS: DropdownOption<EnhancementLevel>[] = [
  { value: 'NONE', label: 'None', icon: wand(true) },
  { value: 'LIGHT', label: 'Light', icon: wand() },
  { value: 'STANDARD', label: 'Standard', icon: wand() },
  { value: 'HEAVY', label: 'Heavy', icon: wand() },
];

const WRITING_STYLES: DropdownOption<WritingStyle>[] = [
  { value: 'AUTO', label: 'Automatic' },
  { value: 'FORMAL', label: 'Formal' },
  { value: 'INFORMAL', label: 'Informal' },
  { value: 'CHEEKY', label: 'Cheeky' },
];

const LANGUAGES: DropdownOption<string>[] = [
  { value: 'auto', label: 'Auto-detect' },
  { value: 'en', label: 'English' },
  { value: 'nl', label: 'Nederlands' },
  { value: 'nl-twents', label: 'Twents', indent: true },
  { value: 'fy', label: 'Frysk', indent: true },
  { value: 'de', label: 'Deutsch' },
  { value: 'fr', label: 'Français' },
  { value: 'es', label: 'Español' },
  { value: 'it', label: 'Italiano' },
  { value: 'pt', label: 'Português' },
];

function SettingsField({ label, id, children }: { label: string; id: string; children: ComponentChildren }) {
  return (
    <div class="settings-field" role="group" aria-labelledby={id}>
      <span class="settings-label" id={id}>
        {label}
      </span>
      {children}
    </div>
  );
}

/** A field whose control is a drop-down named after the field. */
function Choice<T extends string>(props: {
  label: string;
  id: string;
  value: T;
  options: DropdownOption<T>[];
  onChange: (value: T) => void;
}) {
  return (
    <SettingsField label={props.label} id={props.id}>
      <Dropdown label={props.label} value={props.value} options={props.options} onChange={props.onChange} />
    </SettingsField>
  );
}

/** A button shaped like a drop-down that reads "Enabled" (with a check mark) or "Disabled". */
function Switch(props: { labelledBy: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      class="dropdown-trigger settings-toggle"
      role="switch"
      aria-checked={props.on}
      aria-labelledby={props.labelledBy}
      onClick={() => props.onChange(!props.on)}
    >
      {props.on && <Check size={14} class="settings-enabled" aria-hidden="true" />}
      <span class="dropdown-value">{props.on ? 'Enabled' : 'Disabled'}</span>
    </button>
  );
}

/** Until the user chooses, higher contrast follows the system's increased-contrast preference. */
const systemWantsMoreContrast = () =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-contrast: more)').matches;

export type SettingsDialogProps = {
  controller: Controller;
  capture: ShortcutCapture;
  /** Last answer of the accessibility check (remembered by the dashboard). */
  accessibilityGranted: boolean;
  onInsertMethod: (method: InsertMethod) => void;
  onGrantPermission: () => void;
  version: string | null;
  onClose: () => void;
  onDeleteAccount: () => void;
};

export function SettingsDialog(props: SettingsDialogProps) {
  const { controller, capture, accessibilityGranted, version, onClose } = props;
  const { prefs } = useControllerState(controller);
  const highContrast = prefs.highContrast ?? systemWantsMoreContrast();
  const needsPermission =
    prefs.insertMethod === 'typing' && !accessibilityGranted && controller.system.isMac();
  // However the dialog closes (×, Escape, the backdrop, "Delete account"), a capture in progress
  // ends with it: the back end's capture mode would otherwise keep swallowing the Fn key.
  const cancelCapture = useRef(capture.cancel);
  cancelCapture.current = capture.cancel;
  useEffect(() => () => cancelCapture.current(), []);

  return (
    <Modal
      class="settings-dialog"
      onClose={onClose}
      title={
        <>
          <SlidersHorizontal size={16} aria-hidden="true" /> Settings
        </>
      }
    >
      <div class="modal-body">
        <div class="settings-card">
          <SettingsField label="Shortcut" id="settings-shortcut">
            <ShortcutEditor controller={controller} capture={capture} />
            <ShortcutModeHint system={controller.system} />
          </SettingsField>
          <SettingsField label="Insert Method" id="settings-insert">
            <Dropdown
              label="Insert Method"
              value={prefs.insertMethod}
              options={INSERT_METHODS}
              onChange={props.onInsertMethod}
            />
            {needsPermission && (
              <p class="settings-hint">
                Accessibility permission required.{' '}
                <button type="button" class="link-button settings-grant" onClick={props.onGrantPermission}>
                  Grant permission in Settings
                </button>
              </p>
            )}
          </SettingsField>
          <Choice
            label="App Theme"
            id="settings-app-theme"
            value={prefs.appTheme}
            options={THEMES}
            onChange={(t) => controller.setAppTheme(t)}
          />
          <SettingsField label="Higher Contrast" id="settings-contrast">
            <Switch
              labelledBy="settings-contrast"
              on={highContrast}
              onChange={(on) => controller.setHighContrast(on)}
            />
          </SettingsField>
          <Choice
            label="Indicator Theme"
            id="settings-indicator-theme"
            value={prefs.indicatorTheme}
            options={THEMES}
            onChange={(t) => void controller.setIndicatorTheme(t)}
          />
          <SettingsField label="Start at Login" id="settings-autostart">
            <Switch
              labelledBy="settings-autostart"
              on={prefs.autostart}
              onChange={(on) => void controller.setAutostart(on)}
            />
          </SettingsField>
          <Choice
            label="Enhancement"
            id="settings-enhancement"
            value={prefs.enhancementLevel}
            options={ENHANCEMENTS}
            onChange={(level) => controller.setEnhancementLevel(level)}
          />
          <Choice
            label="Writing Style"
            id="settings-writing-style"
            value={prefs.writingStyle}
            options={WRITING_STYLES}
            onChange={(style) => void controller.setWritingStyle(style)}
          />
          <Choice
            label="Language"
            id="settings-language"
            value={prefs.preferredLanguage}
            options={LANGUAGES}
            onChange={(language) => void controller.setPreferredLanguage(language)}
          />
          <SettingsField label="Keep Failed Recordings" id="settings-keep">
            <Switch
              labelledBy="settings-keep"
              on={prefs.keepRecordings}
              onChange={(on) => controller.setKeepRecordings(on)}
            />
          </SettingsField>
        </div>
        {version && <p class="settings-version">Velmora v{version}</p>}
        <section class="settings-account" aria-labelledby="settings-account-title">
          <h3 id="settings-account-title">Account</h3>
          <p>Permanently delete your account and all data.</p>
          <button type="button" class="btn danger small" onClick={props.onDeleteAccount}>
            Delete account
          </button>
        </section>
      </div>
    </Modal>
  );
}
