// The indicator page in Debian's Chromium with a fake bridge and Playwright's fake clock: state
// rules, lock, waveform, message swaps, window-size animation and themes.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { pageSession, openPage, type FakeBridge, type Opened } from "../../web/support/harness";

const session = pageSession();

type Pill = { page: Page; bridge: FakeBridge };

// Loads the page under a fake clock (installed before the page's own scripts run).
async function load(options: { theme?: string; colorScheme?: "light" | "dark" } = {}): Promise<Pill> {
  session.opened = await openPage(session.browser, session.site.url("overlay.html"), {
    handlers: { get_indicator_theme: options.theme ?? "system" },
    colorScheme: options.colorScheme ?? "dark",
    viewport: { width: 400, height: 60 },
  });
  const { page, bridge } = session.opened;
  // The first load runs on real time; let its delayed show request arrive before it is cleared.
  await bridge.waitForCall("show_overlay");
  // Time stands still from here on unless a test runs the clock; the settings are replayed on reload.
  const t0 = new Date("2026-12-15T12:00:00Z").getTime();
  await page.clock.install({ time: t0 });
  await page.clock.pauseAt(t0 + 1000);
  bridge.calls.length = 0;
  await page.reload();
  await bridge.waitForCall("resize_overlay");
  const pill = { page, bridge };
  await settle(pill);
  return pill;
}

const pillClass = (p: Pill) => p.page.evaluate(() => document.getElementById("pill")!.className);
const barHeights = (p: Pill) =>
  p.page.evaluate(() => Array.from(document.querySelectorAll<HTMLElement>(".bar"), (b) => parseFloat(b.style.height)));
const resizes = (p: Pill) => p.bridge.callsOf("resize_overlay").map((c) => [c.args.width, c.args.height]);
const lastResize = (p: Pill) => resizes(p).at(-1);
const messageText = (p: Pill) =>
  p.page.evaluate(() => {
    const t = document.getElementById("message-text")!;
    return { text: t.textContent, cls: t.className, spinner: document.getElementById("message-spinner")!.className };
  });
// Calls from the page reach the fake bridge asynchronously and in order: a marker call made after
// the page's own calls has arrived only once they all have.
let marker = 0;
async function settle(p: Pill) {
  const n = ++marker;
  await p.page.evaluate((m) => { void (window as any).velmora.invoke("test:settle", { n: m }); }, n);
  await p.bridge.waitForCall("test:settle", (a) => a.n === n);
}
const run = async (p: Pill, ms: number) => {
  await p.page.clock.runFor(ms);
  await settle(p);
};
const state = async (p: Pill, s: string) => {
  await p.bridge.fire("overlay:state", s);
  await settle(p);
};
const message = async (p: Pill, payload: Record<string, unknown>) => {
  await p.bridge.fire("overlay:message", payload);
  await settle(p);
};

describe("start-up", () => {
  test("sizes itself once, applies the stored theme, then asks to be shown after 100 ms", async () => {
    const p = await load({ theme: "light" });
    expect(resizes(p)).toEqual([[30, 7]]);
    expect(await p.page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("light");
    await run(p, 99);
    expect(p.bridge.callsOf("show_overlay")).toHaveLength(0);
    await run(p, 1);
    expect(p.bridge.callsOf("show_overlay")).toHaveLength(1);
    const listened = p.bridge.callsOf("plugin:event|listen").map((c) => c.args.event);
    expect(listened.sort()).toEqual(["audio:level", "overlay:message", "overlay:state", "overlay:theme", "overlay:unlock"]);
    expect(await pillClass(p)).toBe("idle");
  });

  test("without the bridge it shows the idle pill and invokes nothing", async () => {
    const context = await session.browser.newContext();
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(session.site.url("overlay.html"));
    expect(await page.evaluate(() => document.getElementById("pill")!.className)).toBe("idle");
    expect(await page.evaluate(() => document.querySelectorAll(".bar").length)).toBe(16);
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe("state rule", () => {
  // Each row: a sequence of steps, then the pill class expected after it.
  type Step = ["state", string] | ["message", Record<string, unknown>] | ["unlock"] | ["wait", number];
  const rows: { name: string; steps: Step[]; expected: string }[] = [
    { name: "recording is shown", steps: [["state", "recording"]], expected: "recording" },
    { name: "transcribing during recording is applied", steps: [["state", "recording"], ["state", "transcribing"]], expected: "transcribing" },
    { name: "a late idle during recording is ignored", steps: [["state", "recording"], ["state", "idle"]], expected: "recording" },
    {
      name: "a message locks out state changes",
      steps: [["message", { text: "Wacht even", durationMs: 1000 }], ["state", "idle"], ["state", "transcribing"]],
      expected: "message",
    },
    {
      name: "recording breaks through a message locked indefinitely",
      steps: [["message", { text: "Fout", durationMs: 0 }], ["state", "idle"], ["state", "recording"]],
      expected: "recording",
    },
    {
      name: "duration 0 stays through state events and time",
      steps: [["message", { text: "Fout", durationMs: 0 }], ["state", "idle"], ["state", "transcribing"], ["wait", 60_000]],
      expected: "message",
    },
    {
      name: "unlock returns to idle at once",
      steps: [["message", { text: "Fout", durationMs: 0 }], ["unlock"]],
      expected: "idle",
    },
    {
      name: "a message without duration goes idle after 3000 ms despite an ignored idle",
      steps: [["message", { text: "Klaar" }], ["state", "idle"], ["wait", 2999]],
      expected: "message",
    },
    {
      name: "... and is idle at 3000 ms",
      steps: [["message", { text: "Klaar" }], ["state", "idle"], ["wait", 3000]],
      expected: "idle",
    },
    {
      name: "after the lock expires state events get through",
      steps: [["message", { text: "Klaar", durationMs: 500 }], ["wait", 500], ["state", "transcribing"]],
      expected: "transcribing",
    },
    {
      name: "a negative duration sets no lock",
      steps: [["message", { text: "Even", durationMs: -1 }], ["state", "transcribing"]],
      expected: "transcribing",
    },
    {
      name: "a positive message ends a message locked indefinitely",
      steps: [["message", { text: "Fout", durationMs: 0 }], ["message", { text: "Ok", durationMs: 800 }], ["wait", 800]],
      expected: "idle",
    },
    { name: "an unknown state still becomes the class", steps: [["state", "paused"]], expected: "paused" },
  ];
  test.each(rows)("$name", async ({ steps, expected }) => {
    const p = await load();
    for (const step of steps) {
      if (step[0] === "state") await state(p, step[1]);
      else if (step[0] === "message") await message(p, step[1]);
      else if (step[0] === "unlock") await p.bridge.fire("overlay:unlock", null);
      else await run(p, step[1]);
    }
    expect(await pillClass(p)).toBe(expected);
  });
});

describe("waveform", () => {
  test("levels raise the bars; leaving recording resets them; re-entering starts from 0", async () => {
    const p = await load();
    await state(p, "recording");
    for (let i = 0; i < 10; i++) await p.bridge.fire("audio:level", 0.05);
    const loud = await barHeights(p);
    expect(loud).toHaveLength(16);
    expect(Math.max(...loud)).toBeGreaterThan(3);
    expect(Math.max(...loud)).toBeLessThanOrEqual(22);

    await state(p, "transcribing");
    expect(await barHeights(p)).toEqual(Array(16).fill(3));
    await p.bridge.fire("audio:level", 0.05); // ignored outside recording
    expect(await barHeights(p)).toEqual(Array(16).fill(3));

    await state(p, "recording");
    await run(p, 50); // one decay tick from a smoothed level of 0
    expect(await barHeights(p)).toEqual(Array(16).fill(3));
  });

  test("the decay tick keeps the bars sinking between level events", async () => {
    const p = await load();
    await state(p, "recording");
    for (let i = 0; i < 10; i++) await p.bridge.fire("audio:level", 0.05);
    const sum = (a: number[]) => a.reduce((x, y) => x + y, 0);
    const before = sum(await barHeights(p));
    await run(p, 3000);
    expect(sum(await barHeights(p))).toBeLessThan(before / 2);
  });

  test("re-sending the current state changes nothing", async () => {
    const p = await load();
    await state(p, "recording");
    await run(p, 300);
    for (let i = 0; i < 5; i++) await p.bridge.fire("audio:level", 0.05);
    const bars = await barHeights(p);
    const calls = resizes(p).length;
    await state(p, "recording");
    expect(await barHeights(p)).toEqual(bars);
    await run(p, 300);
    expect(resizes(p).length).toBe(calls);
  });
});

describe("window size", () => {
  test("each state animates to its size with ease-out frames ending exactly on target", async () => {
    const p = await load();
    const cases: [string, number, number][] = [["recording", 146, 30], ["transcribing", 54, 30], ["idle", 30, 7]];
    for (const [s, w, h] of cases) {
      const from = lastResize(p)!;
      const start = resizes(p).length;
      await state(p, s);
      await run(p, 400);
      const frames = resizes(p).slice(start);
      expect(frames.length).toBeGreaterThanOrEqual(10);
      expect(frames.length).toBeLessThanOrEqual(20);
      expect(frames.at(-1)).toEqual([w, h]);
      for (const [fw, fh] of frames) {
        expect(Number.isInteger(fw) && Number.isInteger(fh)).toBe(true);
        expect(fw).toBeGreaterThanOrEqual(Math.min(from[0] as number, w));
        expect(fw).toBeLessThanOrEqual(Math.max(from[0] as number, w));
      }
      // Ease-out: half of the way is covered well before half of the time.
      const half = frames.findIndex(([fw]) => Math.abs((fw as number) - (from[0] as number)) >= Math.abs(w - (from[0] as number)) / 2);
      expect(half).toBeLessThan(frames.length / 3);
    }
  });

  test("a resize requested half-way starts from the half-way size", async () => {
    const p = await load();
    await state(p, "recording");
    await run(p, 100);
    const halfWay = lastResize(p)![0] as number;
    expect(halfWay).toBeGreaterThan(60);
    expect(halfWay).toBeLessThan(146);
    const start = resizes(p).length;
    await state(p, "transcribing");
    await run(p, 20);
    const first = resizes(p)[start][0] as number;
    expect(Math.abs(first - halfWay)).toBeLessThan(25);
    await run(p, 400);
    expect(lastResize(p)).toEqual([54, 30]);
  });

  test("a first message replaces recording at once and animates from the current size to its text width", async () => {
    const p = await load();
    await state(p, "recording");
    await run(p, 400);
    const start = resizes(p).length;
    await message(p, { text: "Geen microfoon", durationMs: 0 });
    expect(await pillClass(p)).toBe("message");
    expect((await messageText(p)).text).toBe("Geen microfoon");
    await run(p, 400);
    const frames = resizes(p).slice(start);
    const width = frames.at(-1)![0] as number;
    expect(frames.at(-1)![1]).toBe(30);
    expect(width).toBeGreaterThan(60);
    expect(width).toBeLessThan(146);
    expect(frames[0][0]).toBeGreaterThan(width); // shrinking from 146
  });

  test("the refreshing state is as wide as its measured text with spinner", async () => {
    const p = await load();
    const expected = await p.page.evaluate(() => {
      const m = document.getElementById("measure")!;
      m.innerHTML = '<span class="box"></span><span>Sessie vernieuwen…</span>';
      return Math.ceil(m.scrollWidth) + 2;
    });
    await state(p, "refreshing");
    await run(p, 400);
    expect(lastResize(p)).toEqual([expected, 30]);
  });
});

describe("message swap", () => {
  test("spinner switches at once; old text slides out; after 200 ms the new text slides in and the width animates", async () => {
    const p = await load();
    await message(p, { text: "Kort", durationMs: 0 });
    await run(p, 400);
    const shortWidth = lastResize(p)![0] as number;
    const start = resizes(p).length;

    await message(p, { text: "Een veel langere melding", durationMs: 0, showSpinner: true });
    let t = await messageText(p);
    expect(t.spinner).toContain("visible");
    expect(t.text).toBe("Kort");
    expect(t.cls.split(" ")).toContain("slide-out");
    await run(p, 199);
    expect(resizes(p).length).toBe(start);
    expect((await messageText(p)).text).toBe("Kort");

    await run(p, 1);
    t = await messageText(p);
    expect(t.text).toBe("Een veel langere melding");
    expect(t.cls.split(" ")).toContain("slide-in");
    expect(t.cls.split(" ")).not.toContain("slide-out");
    await run(p, 400);
    const frames = resizes(p).slice(start);
    expect(frames[0][0]).toBeGreaterThanOrEqual(shortWidth);
    expect(frames.at(-1)![0]).toBeGreaterThan(shortWidth + 40);
  });

  test("a pending swap does not pull the window away from a newer state's size", async () => {
    const p = await load();
    await message(p, { text: "Eerste", durationMs: 0 });
    await run(p, 400);
    await message(p, { text: "Tweede melding die lang is", durationMs: 0 });
    await run(p, 100);
    await state(p, "recording");
    await run(p, 600);
    expect(await pillClass(p)).toBe("recording");
    expect(lastResize(p)).toEqual([146, 30]);
  });

  test("a pending swap yields to a newer message shown after a state change", async () => {
    const p = await load();
    await message(p, { text: "Eerste", durationMs: 0 });
    await run(p, 400);
    await message(p, { text: "Tweede, oud", durationMs: 0 });
    await run(p, 50);
    await state(p, "recording");
    await message(p, { text: "Derde", durationMs: 0 });
    await run(p, 600);
    expect((await messageText(p)).text).toBe("Derde");
    const width = await p.page.evaluate(() => {
      const m = document.getElementById("measure")!;
      m.innerHTML = "<span>Derde</span>";
      return Math.ceil(m.scrollWidth) + 2;
    });
    expect(lastResize(p)).toEqual([width, 30]);
  });
});

describe("theme", () => {
  const pageBg = (p: Pill) =>
    p.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--page-bg").trim());

  test("system follows the appearance; light and dark override it both ways", async () => {
    const p = await load({ colorScheme: "dark" });
    expect(await pageBg(p)).toBe("#0a0a0a");
    await p.page.emulateMedia({ colorScheme: "light" });
    expect(await pageBg(p)).toBe("#f2f0ee");

    await p.bridge.fire("overlay:theme", "dark");
    expect(await pageBg(p)).toBe("#0a0a0a");
    await p.page.emulateMedia({ colorScheme: "dark" });
    await p.bridge.fire("overlay:theme", "light");
    expect(await pageBg(p)).toBe("#f2f0ee");

    await p.bridge.fire("overlay:theme", "system");
    expect(await p.page.evaluate(() => document.documentElement.hasAttribute("data-theme"))).toBe(false);
    expect(await pageBg(p)).toBe("#0a0a0a");
  });

  test("a failing theme query leaves the page on the system appearance", async () => {
    session.opened = await openPage(session.browser, session.site.url("overlay.html"), {
      handlers: { get_indicator_theme: () => { throw "boom"; } },
      colorScheme: "light",
    });
    await session.opened.bridge.waitForCall("resize_overlay");
    expect(await session.opened.page.evaluate(() => document.documentElement.hasAttribute("data-theme"))).toBe(false);
  });
});
