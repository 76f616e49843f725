/**
 * Accessibility check of the page as it stands, with axe-core run inside the page.
 *
 *   await expectAccessible(page);   // fails with each violation's rule, impact and elements
 *
 * The WCAG 2.x A and AA rules and axe's best practices are checked; `disable` names rules to skip
 * where a test has a reason.
 */
import axe from 'axe-core';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';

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

export async function expectAccessible(page: Page, disable: string[] = []): Promise<void> {
  const violations = await accessibilityViolations(page, disable);
  expect(violations, JSON.stringify(violations, null, 1)).toEqual([]);
}
