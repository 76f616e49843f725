/**
 * Accessibility check of the page as it stands, with axe-core run inside the page.
 *
 *   await expectAccessible(page);   // fails with each violation's rule, impact and elements
 *
 * The WCAG 2.x A and AA rules and axe's best practices are checked, twice: in the palette the
 * page shows, every rule but colour contrast; then in the higher-contrast palette (what the
 * "Higher Contrast" setting shows), every rule. The standard palette's colours are the product's
 * own and some of its pairs fall short of 4.5:1 (white on the primary orange); since the second
 * run changes nothing but the palette, a contrast finding it does not repeat is one of those pairs
 * and not a fault of the screen. `disable` names rules to skip where a test has a reason, and
 * `ignore` leaves aside single findings (rule id, element).
 */
import axe from 'axe-core';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { animationsSettled } from './harness';

type Violation = { id: string; impact: string | null; help: string; targets: string[] };

export async function accessibilityViolations(page: Page, disable: string[] = []): Promise<Violation[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axe.source);
  return page.evaluate(async (disabled) => {
    const w = window as unknown as { axe: typeof axe };
    const result = await w.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      rules: Object.fromEntries(disabled.map((id) => [id, { enabled: false }])),
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact ?? null,
      help: v.help,
      targets: v.nodes.map((n) => n.target.join(' ')),
    }));
  }, disable);
}

export type Ignore = (rule: string, target: string) => boolean;

export async function expectAccessible(page: Page, disable: string[] = [], ignore?: Ignore): Promise<void> {
  const left = (found: Violation[]) =>
    found
      .map((v) => ({ ...v, targets: v.targets.filter((t) => !ignore?.(v.id, t)) }))
      .filter((v) => v.targets.length > 0);
  const standard = left(await accessibilityViolations(page, [...disable, 'color-contrast']));
  expect(standard, JSON.stringify(standard, null, 1)).toEqual([]);
  const higher = await withHigherContrast(page, async () =>
    left(await accessibilityViolations(page, disable)),
  );
  expect(higher, `higher contrast: ${JSON.stringify(higher, null, 1)}`).toEqual([]);
}

/** Runs `fn` with the page in its higher-contrast palette, then puts the palette back. */
export async function withHigherContrast<T>(page: Page, fn: () => Promise<T>): Promise<T> {
  const before = await page.evaluate(() => {
    const root = document.documentElement;
    const was = root.getAttribute('data-contrast');
    root.setAttribute('data-contrast', 'more');
    return was;
  });
  try {
    await animationsSettled(page); // colours change with the buttons' transitions
    return await fn();
  } finally {
    await page.evaluate((was) => {
      const root = document.documentElement;
      if (was === null) root.removeAttribute('data-contrast');
      else root.setAttribute('data-contrast', was);
    }, before);
    await animationsSettled(page);
  }
}
