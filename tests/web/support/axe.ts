/**
 * Accessibility check of the page as it stands, with axe-core run inside the page.
 *
 *   await expectAccessible(page);   // fails with each violation's rule, impact and elements
 *
 * The WCAG 2.x A and AA rules and axe's best practices are checked, twice: in the palette the
 * page shows, every rule, where the only contrast findings allowed are the standard palette's own
 * pairs (PALETTE_PAIRS: the product's colours, some below 4.5:1, like white on the primary orange);
 * then in the higher-contrast palette (what the "Higher Contrast" setting shows), every rule with
 * no finding at all. A screen that puts its own colours together badly fails in both. `disable`
 * names rules to skip where a test has a reason, and `ignore` leaves aside single findings (rule
 * id, element).
 */
import axe from 'axe-core';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { animationsSettled } from './harness';

/** A finding's element, and for a contrast finding the colours axe measured ("#fff on #f97316"). */
type Node = { target: string; pair: string | null };
type Violation = { id: string; impact: string | null; help: string; nodes: Node[] };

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
      nodes: v.nodes.map((n) => {
        const data = n.any[0]?.data as { fgColor?: string; bgColor?: string } | undefined;
        return {
          target: n.target.join(' '),
          pair: data?.fgColor && data.bgColor ? `${data.fgColor} on ${data.bgColor}` : null,
        };
      }),
    }));
  }, disable);
}

/**
 * The standard palette's text pairs below 4.5:1, as axe measures them (softened text blended with
 * what lies under it). They are the product's own colours, kept as the default on purpose; every
 * other contrast finding is a fault of the screen.
 */
const PALETTE_PAIRS = new Set([
  '#ffffff on #f97316', // on-primary on the primary orange, light
  '#ffffff on #fb923c', // on-primary on the primary orange, dark
  '#f97316 on #f2ede6', // the primary orange as text on a card, light
  '#7a6960 on #f2ede6', // muted text on a card, light
  '#a0938c on #f8f6f3', // muted text softened (0.7) on the background, light
  '#74655e on #1a120e', // muted text softened (0.7) on the background, dark
  '#736c67 on #f2ede6', // text softened (0.7) on a card, light
  '#b9b0aa on #f8f6f3', // muted text dimmed (0.5) on the background, light
  '#5a4e47 on #1a120e', // muted text dimmed (0.5) on the background, dark
  '#e23a3a on #f2ede6', // danger on a card, light
  '#dc2626 on #f8f6f3', // destructive text on the background, light
  '#f55a1f on #f2ede6', // the recording colour as text on a card (the status line), light
  '#f55a1f on #f2e1d6', // the recording colour on its own 8 % tint over a card, light
]);

export type Ignore = (rule: string, target: string) => boolean;

export async function expectAccessible(page: Page, disable: string[] = [], ignore?: Ignore): Promise<void> {
  const left = (found: Violation[], tolerated: (rule: string, n: Node) => boolean = () => false) =>
    found
      .map((v) => ({
        ...v,
        nodes: v.nodes.filter((n) => !ignore?.(v.id, n.target) && !tolerated(v.id, n)),
      }))
      .filter((v) => v.nodes.length > 0);
  // Colours are measured once the screen's transitions have ended (a banner fading in is no pair).
  await animationsSettled(page);
  const standard = left(
    await accessibilityViolations(page, disable),
    (rule, n) => rule === 'color-contrast' && n.pair !== null && PALETTE_PAIRS.has(n.pair),
  );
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
