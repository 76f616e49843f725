// One-shot timers on an injected clock, all tracked so `clearAll` leaves nothing behind.

export type Clock = {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

export type Timer = { readonly id: number };

export function createTimers(clock: Clock) {
  const live = new Map<Timer, unknown>();
  let next = 1;
  return {
    after(ms: number, fn: () => void): Timer {
      const timer: Timer = { id: next++ };
      live.set(
        timer,
        clock.setTimeout(() => {
          live.delete(timer);
          fn();
        }, ms),
      );
      return timer;
    },
    cancel(timer: Timer | null | undefined): void {
      if (!timer || !live.has(timer)) return;
      clock.clearTimeout(live.get(timer));
      live.delete(timer);
    },
    clearAll(): void {
      for (const handle of live.values()) clock.clearTimeout(handle);
      live.clear();
    },
    /** Timers still to run. */
    count: () => live.size,
  };
}

export type Timers = ReturnType<typeof createTimers>;
