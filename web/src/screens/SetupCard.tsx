// The card the permission and Fn key screens are drawn in.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import '../styles/setup.css';

export function SetupCard(props: {
  icon: ComponentChildren;
  title: string;
  subtitle: string;
  children: ComponentChildren;
}) {
  return (
    <main class="container center">
      <div class="card setup-card">
        <div class="setup-icon">{props.icon}</div>
        <h1 class="title">{props.title}</h1>
        <p class="subtitle">{props.subtitle}</p>
        {props.children}
      </div>
    </main>
  );
}

/** False once the component is gone, so late answers change nothing. */
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
