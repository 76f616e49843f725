// The introduction a fresh install opens with: three slides and the three ways in.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import ChevronLeft from 'lucide-preact/icons/chevron-left';
import ChevronRight from 'lucide-preact/icons/chevron-right';
import Keyboard from 'lucide-preact/icons/keyboard';
import ShieldCheck from 'lucide-preact/icons/shield-check';
import type { Controller } from '../controller/types';
import '../styles/setup.css';

type Slide = { picture: ComponentChildren; title: string; text: string };

const SLIDES: Slide[] = [
  {
    picture: <img src="/images/velmora-logo.png" alt="" width={48} height={48} />,
    title: 'Welcome to Velmora',
    text: 'An accessibility tool for people with RSI, motor impairments, dyslexia, or anyone for whom extended typing is difficult. Speak — Velmora types.',
  },
  {
    picture: <Keyboard size={40} aria-hidden="true" />,
    title: 'How does it work?',
    text: 'Hold a shortcut, speak, release. Your words are inserted at the cursor in any app — giving you full keyboard-free text input across macOS.',
  },
  {
    picture: <ShieldCheck size={40} aria-hidden="true" />,
    title: 'Privacy first',
    text: 'Your audio is processed by European AI and deleted immediately after transcription. Your data stays within Europe.',
  },
];

export function Onboarding({ controller }: { controller: Controller }) {
  const [index, setIndex] = useState(0);
  const [joining, setJoining] = useState(false);
  const back = useRef<HTMLButtonElement>(null);
  const forward = useRef<HTMLButtonElement>(null);
  const last = SLIDES.length - 1;
  const show = (i: number) => setIndex(Math.max(0, Math.min(last, i)));

  // Left and right arrow keys turn the slides, unless a control that uses them has the focus.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      const target = e.target as HTMLElement | null;
      if (target?.closest('input, textarea, select, [contenteditable]')) return;
      if (e.key === 'ArrowLeft') setIndex((i) => Math.max(0, i - 1));
      else if (e.key === 'ArrowRight') setIndex((i) => Math.min(last, i + 1));
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // An arrow that disappears under the focus hands it to the other arrow (before the browser
  // drops the focus of a hidden element).
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (index === 0 && focused === back.current) forward.current?.focus();
    if (index === last && focused === forward.current) back.current?.focus();
  }, [index]);

  const guest = async () => {
    setJoining(true);
    try {
      await controller.continueAsGuest();
    } finally {
      setJoining(false);
    }
  };

  const slide = SLIDES[index];
  return (
    <main class="container onboarding">
      <div class="slide-stage">
        <section
          class="slide"
          key={index}
          aria-roledescription="slide"
          aria-label={`${index + 1} of ${SLIDES.length}`}
          aria-live="polite"
        >
          <div class="slide-picture">{slide.picture}</div>
          <h1 class="slide-title">{slide.title}</h1>
          <p class="slide-text">{slide.text}</p>
        </section>
        <nav class="slide-nav" aria-label="Introduction">
          <button
            ref={back}
            type="button"
            class={`btn ghost icon-only arrow${index === 0 ? ' hidden' : ''}`}
            aria-label="Previous"
            onClick={() => show(index - 1)}
          >
            <ChevronLeft size={20} aria-hidden="true" />
          </button>
          <div class="slide-dots">
            {SLIDES.map((s, i) => (
              <button
                key={i}
                type="button"
                class="slide-dot"
                aria-label={`Slide ${i + 1}: ${s.title}`}
                aria-current={i === index ? 'true' : undefined}
                onClick={() => show(i)}
              />
            ))}
          </div>
          <button
            ref={forward}
            type="button"
            class={`btn ghost icon-only arrow${index === last ? ' hidden' : ''}`}
            aria-label="Next"
            onClick={() => show(index + 1)}
          >
            <ChevronRight size={20} aria-hidden="true" />
          </button>
        </nav>
      </div>
      <div class="onboarding-actions">
        <button
          type="button"
          class="btn primary full"
          disabled={joining}
          onClick={() => controller.createAccount()}
        >
          Create account
        </button>
        <button
          type="button"
          class="btn ghost full"
          disabled={joining}
          onClick={() => controller.haveAccount()}
        >
          I already have an account
        </button>
        <button
          type="button"
          class="btn ghost full guest"
          disabled={joining}
          aria-busy={joining ? 'true' : undefined}
          onClick={guest}
        >
          Continue as guest
        </button>
      </div>
    </main>
  );
}
