import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

let nextId = 1;

type FieldProps = {
  label: ComponentChildren;
  type: 'text' | 'email' | 'password';
  id?: string;
  placeholder?: string;
  autoComplete?: string;
  required?: boolean;
  minLength?: number;
  maxLength?: number;
  inputMode?: 'numeric' | 'text' | 'email';
  pattern?: string;
  class?: string;
  value: string;
  onValue: (value: string) => void;
  /** Focus this field when it first appears. */
  focus?: boolean;
  /** Keep only what this returns of each typed value (applied to the input itself too). */
  filter?: (value: string) => string;
};

/** A labelled input of the `field` block. */
export function Field({ label, value, onValue, focus, filter, id, type, ...input }: FieldProps) {
  const ref = useRef<HTMLInputElement>(null);
  const fieldId = useRef(id ?? `field-${nextId++}`).current;
  // In the same frame as the field appears, so the first key pressed on a new screen lands in it.
  useLayoutEffect(() => {
    if (focus) ref.current?.focus();
  }, []);
  return (
    <div class="field">
      <label for={fieldId}>{label}</label>
      <input
        {...input}
        // The element's typings split by input type; one component serves the three text-like ones.
        type={type as 'text'}
        id={fieldId}
        ref={ref}
        value={value}
        onInput={(e) => {
          const el = e.currentTarget;
          const next = filter ? filter(el.value) : el.value;
          // The state may not change (a letter typed into a digits-only field), so fix the DOM too.
          if (next !== el.value) el.value = next;
          onValue(next);
        }}
      />
    </div>
  );
}

/** Digits only, at most six: a pasted "123 456" still gives the whole code. */
export const codeDigits = (value: string) => value.replace(/\D+/g, '').slice(0, 6);

/** The 6-digit code field of the verification and reset screens. */
export function CodeField(props: {
  label: string;
  value: string;
  onValue: (v: string) => void;
  focus?: boolean;
}) {
  return (
    <Field
      {...props}
      type="text"
      inputMode="numeric"
      pattern="[0-9]*"
      autoComplete="one-time-code"
      placeholder="000000"
      class="code-input"
      required
      filter={codeDigits}
    />
  );
}
