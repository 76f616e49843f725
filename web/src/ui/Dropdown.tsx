// Drop-down control used by every choice in the settings and feedback dialogs: a trigger showing the
// selected option and a list that opens under it. Keyboard: arrows, Home/End, Enter/Space choose,
// Escape or Tab close; focus stays on the trigger while the active option is announced through
// aria-activedescendant. A mouse press anywhere outside the control closes only the list.
import type { ComponentChild } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import Check from 'lucide-preact/icons/check';
import ChevronDown from 'lucide-preact/icons/chevron-down';
import '../styles/dropdown.css';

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

let nextId = 1;

/** Space left between the list and the window's edge. */
const EDGE = 8;

export function Dropdown<T extends string>({ label, value, options, onChange, id }: DropdownProps<T>) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<{
    top: number;
    left: number;
    minWidth: number;
    maxHeight: number;
  } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const [baseId] = useState(() => id ?? `dropdown-${nextId++}`);
  const listId = `${baseId}-list`;

  const selectedIndex = Math.max(
    0,
    options.findIndex((o) => o.value === value),
  );
  const selected = options[selectedIndex];

  const show = (index = selectedIndex) => {
    setActive(index);
    setOpen(true);
  };
  const choose = (index: number) => {
    setOpen(false);
    const option = options[index];
    if (option && option.value !== value) onChange(option.value);
  };

  // Closing on a press outside: only the list closes; the press goes on to whatever it hit.
  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [open]);

  // The list floats above the content (a scrolling dialog body would clip it otherwise), 4 px
  // under the trigger; it follows the trigger while something scrolls or the window resizes.
  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    const measure = () => {
      const t = trigger.current?.getBoundingClientRect();
      if (!t) return;
      const below = window.innerHeight - t.bottom - 4 - EDGE;
      const above = t.top - 4 - EDGE;
      const wanted = list.current?.scrollHeight ?? 0;
      // Under the trigger when the list fits there; else on the side with more room.
      const up = wanted > below && above > below;
      const maxHeight = Math.max(80, up ? above : below);
      const height = Math.min(wanted, maxHeight);
      setPlace({ top: up ? t.top - 4 - height : t.bottom + 4, left: t.left, minWidth: t.width, maxHeight });
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [open]);

  // A transformed or filtered ancestor (a dialog while it animates in) moves fixed elements with
  // it; correct by what was actually laid out.
  useLayoutEffect(() => {
    const l = list.current;
    if (!open || !place || !l) return;
    const r = l.getBoundingClientRect();
    const dx = r.left - place.left;
    const dy = r.top - place.top;
    if (Math.abs(dx) > 0.5 || Math.abs(dy) > 0.5) {
      l.style.left = `${place.left - dx}px`;
      l.style.top = `${place.top - dy}px`;
    }
  }, [open, place]);

  useEffect(() => {
    if (open)
      list.current
        ?.querySelector(`#${CSS.escape(`${baseId}-opt-${active}`)}`)
        ?.scrollIntoView({ block: 'nearest' });
  }, [open, active, baseId]);

  const onKeyDown = (e: KeyboardEvent) => {
    const last = options.length - 1;
    const move = (index: number) => {
      e.preventDefault();
      if (!open) show(index);
      else setActive(Math.min(last, Math.max(0, index)));
    };
    switch (e.key) {
      case 'ArrowDown':
        return open ? move(active + 1) : move(selectedIndex);
      case 'ArrowUp':
        return open ? move(active - 1) : move(selectedIndex);
      case 'Home':
        return move(0);
      case 'End':
        return move(last);
      case 'Enter':
      case ' ':
        e.preventDefault();
        if (open) choose(active);
        else show();
        return;
      case 'Escape':
        if (open) {
          // Only the list closes, not the dialog around it.
          e.preventDefault();
          e.stopPropagation();
          setOpen(false);
        }
        return;
      case 'Tab':
        if (open) setOpen(false);
        return;
    }
  };

  return (
    <div class={`dropdown${open ? ' open' : ''}`} ref={root}>
      <button
        type="button"
        id={baseId}
        ref={trigger}
        class="dropdown-trigger"
        role="combobox"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open ? `${baseId}-opt-${active}` : undefined}
        onClick={() => (open ? setOpen(false) : show())}
        onKeyDown={onKeyDown}
      >
        {selected?.icon && (
          <span class="dropdown-icon" aria-hidden="true">
            {selected.icon}
          </span>
        )}
        <span class="dropdown-value">{selected?.label}</span>
        <ChevronDown class="dropdown-chevron" size={14} aria-hidden="true" />
      </button>
      {open && (
        <ul
          id={listId}
          ref={list}
          class="dropdown-list"
          role="listbox"
          aria-label={label}
          style={
            place
              ? {
                  top: `${place.top}px`,
                  left: `${place.left}px`,
                  minWidth: `${place.minWidth}px`,
                  maxHeight: `${place.maxHeight}px`,
                }
              : { visibility: 'hidden' }
          }
        >
          {options.map((o, i) => (
            <li
              id={`${baseId}-opt-${i}`}
              key={o.value}
              role="option"
              aria-selected={o.value === selected?.value}
              class={`dropdown-option${i === active ? ' active' : ''}${o.indent ? ' indent' : ''}`}
              // Keep the focus on the trigger while the pointer chooses.
              onPointerDown={(e) => e.preventDefault()}
              onPointerMove={() => i !== active && setActive(i)}
              onClick={() => {
                choose(i);
                trigger.current?.focus();
              }}
            >
              {o.indent && (
                <span class="dropdown-branch" aria-hidden="true">
                  ─
                </span>
              )}
              {o.icon && (
                <span class="dropdown-icon" aria-hidden="true">
                  {o.icon}
                </span>
              )}
              <span class="dropdown-label">{o.label}</span>
              {o.value === selected?.value && <Check class="dropdown-check" size={14} aria-hidden="true" />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
