// The page's end of the application bridge: `window.velmora`, injected by the shell before any page
// script runs. Only the back-end module (backend.ts) uses it.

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
  invoke: missing('invoke'),
  listen: missing('listen'),
  emit: missing('emit'),
  emitTo: missing('emitTo'),
};

/** The shell's bridge, or one that rejects every call when the page runs outside the program. */
export function windowBridge(): Bridge {
  return (typeof window !== 'undefined' ? window.velmora : undefined) ?? absent;
}
