// Drop-down control used by every choice in the settings and feedback dialogs.
// (Placeholder: a native select until the dashboard's control lands; the props are the contract.)
import type { ComponentChild } from "preact";

export type DropdownOption<T extends string> = {
  value: T;
  label: string;
  icon?: ComponentChild;
  /** Shown indented under the option before it, with a leading "─". */
  indent?: boolean;
};

export type DropdownProps<T extends string> = {
  /** Accessible name of the trigger (the field's label). */
  label: string;
  value: T;
  options: DropdownOption<T>[];
  onChange: (value: T) => void;
  id?: string;
};

export function Dropdown<T extends string>({ label, value, options, onChange, id }: DropdownProps<T>) {
  return (
    <select id={id} aria-label={label} value={value} onChange={(e) => onChange((e.target as HTMLSelectElement).value as T)}>
      {options.map((o) => (
        <option value={o.value}>{o.label}</option>
      ))}
    </select>
  );
}
