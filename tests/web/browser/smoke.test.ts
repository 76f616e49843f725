import { afterAll, beforeAll, expect, inject, test } from "vitest";
import type { Browser } from "playwright-core";
import { launchChromium, openPage, serveDist, type Site } from "../support/harness";

let browser: Browser;
let site: Site;
beforeAll(async () => {
  site = await serveDist(inject("distDir"));
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});

test("fake bridge answers and records", async () => {
  const { page, bridge, close } = await openPage(browser, site.url("index.html"), { handlers: { get_platform: "linux", boom: () => { throw "nope"; } } });
  const r = await page.evaluate(async () => {
    const v = (window as any).velmora;
    const a = await v.invoke("get_platform");
    const b = await v.invoke("boom", { x: 1 }).catch((e: unknown) => `rejected:${e}`);
    return [a, b];
  });
  expect(r).toEqual(["linux", "rejected:nope"]);
  expect(bridge.callsOf("boom")[0].args).toEqual({ x: 1 });
  await close();
});
