/**
 * Screenshot comparison against committed reference images, with a tolerance.
 *
 *   await expectScreenshot(page, "login-dark");   // tests/web/browser/__screenshots__/login-dark.png
 *
 * Pixels count as different when a channel differs by more than 48 of 255; the image matches
 * while at most 0.5 % of its pixels differ (anti-aliasing and font hinting move a few edges).
 * VELMORA_UPDATE_SCREENSHOTS=1 rewrites the references; a missing reference is written and the
 * test fails, so a new image is always looked at before it is committed. On a mismatch the
 * actual image is left in $TMPDIR/velmora-screenshots/ for review. The pixel comparison runs in
 * the browser (canvas), so no image library is needed.
 */
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';

const referenceDir = fileURLToPath(new URL('../browser/__screenshots__/', import.meta.url));
const CHANNEL_TOLERANCE = 48;
const MAX_DIFF_RATIO = 0.005;

export type Comparison = { width: number; height: number; sameSize: boolean; differing: number };

async function compare(page: Page, a: Buffer, b: Buffer): Promise<Comparison> {
  const scratch = await page.context().newPage();
  try {
    return await scratch.evaluate(
      async ([a64, b64, tolerance]) => {
        const pixels = async (b: string) => {
          const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b}`)).blob());
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          const ctx = canvas.getContext('2d')!;
          ctx.drawImage(bitmap, 0, 0);
          return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
        };
        const [x, y] = [await pixels(a64), await pixels(b64)];
        if (x.width !== y.width || x.height !== y.height)
          return { width: x.width, height: x.height, sameSize: false, differing: x.width * x.height };
        let differing = 0;
        for (let i = 0; i < x.data.length; i += 4) {
          for (let c = 0; c < 4; c++) {
            if (Math.abs(x.data[i + c] - y.data[i + c]) > tolerance) {
              differing++;
              break;
            }
          }
        }
        return { width: x.width, height: x.height, sameSize: true, differing };
      },
      [a.toString('base64'), b.toString('base64'), CHANNEL_TOLERANCE] as const,
    );
  } finally {
    await scratch.close();
  }
}

export async function expectScreenshot(page: Page, name: string): Promise<void> {
  await page.mouse.move(0, 0); // no hover look left over from the last click
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const actual = await page.screenshot({ animations: 'disabled', caret: 'hide' });
  const reference = join(referenceDir, `${name}.png`);
  if (process.env.VELMORA_UPDATE_SCREENSHOTS === '1' || !existsSync(reference)) {
    const missing = !existsSync(reference);
    await mkdir(referenceDir, { recursive: true });
    await writeFile(reference, actual);
    if (missing && process.env.VELMORA_UPDATE_SCREENSHOTS !== '1')
      throw new Error(`no reference for ${name}: wrote ${reference}; look at it and commit it`);
    return;
  }
  const result = await compare(page, actual, await readFile(reference));
  const limit = Math.floor(result.width * result.height * MAX_DIFF_RATIO);
  if (!result.sameSize || result.differing > limit) {
    const out = join(tmpdir(), 'velmora-screenshots');
    await mkdir(out, { recursive: true });
    await writeFile(join(out, `${name}.actual.png`), actual);
    throw new Error(
      `${name}: ${result.sameSize ? `${result.differing} pixels differ (limit ${limit})` : 'size differs'}; ` +
        `actual image in ${join(out, `${name}.actual.png`)}`,
    );
  }
}
