// A recording stand-in for the shell's bridge in unit tests (no page, no program): commands are
// answered from `handlers` (a value, or a function of the arguments; a throw rejects with its text,
// as the shell does), events are delivered with `fire`.
import type { Bridge, BridgeEvent } from '../../../web/src/bridge';
import { errorText } from '../../../web/src/backend';

export type Handlers = Record<string, unknown>;

export function fakeBridge(handlers: Handlers = {}) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  let nextId = 1;
  const fake = {
    calls,
    handlers,
    /** Commands called so far, by name, in order. */
    commands: (filter: (c: string) => boolean = () => true) => calls.map((c) => c.command).filter(filter),
    callsOf: (command: string) => calls.filter((c) => c.command === command).map((c) => c.args),
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ command, args });
      const h = handlers[command];
      if (typeof h !== 'function') return (h ?? null) as T;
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
      calls.push({ command: 'plugin:event|emit', args: { event, payload: payload ?? null } });
      fake.fire(event, payload);
    },
    async emitTo(target: string, event: string, payload?: unknown) {
      calls.push({ command: 'plugin:event|emit_to', args: { target, event, payload: payload ?? null } });
    },
    fire(event: string, payload?: unknown) {
      for (const h of Array.from(listeners.get(event) ?? []))
        h({ event, id: nextId++, payload: payload ?? null });
    },
    /** How many handlers listen to `event` now. */
    listening: (event: string) => listeners.get(event)?.size ?? 0,
    /** Overlay messages emitted so far. */
    overlayMessages: () =>
      calls
        .filter((c) => c.command === 'plugin:event|emit' && c.args.event === 'overlay:message')
        .map((c) => c.args.payload as Record<string, unknown>),
  } satisfies Bridge & Record<string, unknown>;
  return fake;
}

export type FakeBridge = ReturnType<typeof fakeBridge>;
