// The one typed door to the back end. Pages never touch window.velmora directly: they import from
// here, so tests can swap the bridge for a fake with `setBridge`.

export type BridgeEvent<T = unknown> = { event: string; id: number; payload: T };
export type Unlisten = () => void;

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    velmora?: Bridge;
  }
}

const missing = (what: string) => () => Promise.reject(`${what}: the application bridge is not available`);

const absent: Bridge = {
  invoke: missing("invoke"),
  listen: missing("listen"),
  emit: missing("emit"),
  emitTo: missing("emitTo"),
};

let current: Bridge | undefined;

function bridge(): Bridge {
  return current ?? (typeof window !== "undefined" ? window.velmora : undefined) ?? absent;
}

/** Replaces the bridge (tests); `undefined` goes back to window.velmora. */
export function setBridge(replacement: Bridge | undefined): void {
  current = replacement;
}

/** Calls a back-end command; rejects with the command's error text. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(command, args);
}

export function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
  return bridge().listen<T>(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return bridge().emitTo(target, event, payload);
}

/** A bridge command's error as text (the shell rejects with a string; be lenient with others). */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return error == null ? "" : String(error);
}

// Service plugins of the shell, as typed calls.
export const plugins = {
  clipboard: {
    writeText: (text: string) => invoke<void>("plugin:clipboard|write_text", { text }),
  },
  opener: {
    openUrl: (url: string) => invoke<void>("plugin:opener|open_url", { url }),
    revealItemInDir: (path: string) => invoke<void>("plugin:opener|reveal_item_in_dir", { path }),
  },
  autostart: {
    isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
    enable: () => invoke<void>("plugin:autostart|enable"),
    disable: () => invoke<void>("plugin:autostart|disable"),
  },
  app: {
    version: () => invoke<string>("plugin:app|version"),
    name: () => invoke<string>("plugin:app|name"),
    identifier: () => invoke<string>("plugin:app|identifier"),
  },
  globalShortcut: {
    register: (shortcut: string) => invoke<void>("plugin:global-shortcut|register", { shortcut }),
    unregister: (shortcut: string) => invoke<void>("plugin:global-shortcut|unregister", { shortcut }),
    unregisterAll: () => invoke<void>("plugin:global-shortcut|unregister_all"),
  },
};

/** A recording fake for tests: answers from `handlers` (value or function; a throw rejects). */
export function fakeBridge(handlers: Record<string, unknown> = {}) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  let nextId = 1;
  const fake: Bridge & {
    calls: typeof calls;
    handlers: Record<string, unknown>;
    fire: (event: string, payload?: unknown) => void;
  } = {
    calls,
    handlers,
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      calls.push({ command, args });
      const h = handlers[command];
      if (typeof h !== "function") return (h ?? null) as T;
      try {
        return (await (h as (a: Record<string, unknown>) => unknown)(args)) as T;
      } catch (e) {
        throw errorText(e);
      }
    },
    async listen<T>(event: string, handler: (e: BridgeEvent<T>) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler as (e: BridgeEvent) => void);
      return () => void set.delete(handler as (e: BridgeEvent) => void);
    },
    async emit(event: string, payload?: unknown) {
      calls.push({ command: "plugin:event|emit", args: { event, payload: payload ?? null } });
      fake.fire(event, payload);
    },
    async emitTo(target: string, event: string, payload?: unknown) {
      calls.push({ command: "plugin:event|emit_to", args: { target, event, payload: payload ?? null } });
    },
    fire(event: string, payload?: unknown) {
      for (const h of Array.from(listeners.get(event) ?? [])) h({ event, id: nextId++, payload: payload ?? null });
    },
  };
  return fake;
}
