// Renders the logo drawings to the PNGs the pages ship: `node art/render.mjs` from web/.
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";

const jobs = [
  ["art/logo.svg", "public/images/velmora-logo.png"],
  ["art/logo-light.svg", "public/images/velmora-logo-light.png"],
];
const browser = await chromium.launch({
  executablePath: process.env.VELMORA_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
const page = await browser.newPage({ viewport: { width: 256, height: 256 }, deviceScaleFactor: 1 });
for (const [svg, png] of jobs) {
  const markup = readFileSync(svg, "utf8").replace(/width="512" height="512"/, 'width="256" height="256"');
  await page.setContent(`<style>html,body{margin:0;background:transparent}</style>${markup}`);
  await page.locator("svg").screenshot({ path: png, omitBackground: true });
}
await browser.close();
