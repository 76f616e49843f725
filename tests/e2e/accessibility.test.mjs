// axe-core inside the real program's main page, in the program's own web engine rather than the
// page tests' browser: the first-run screen, the sign-in screen and the dashboard with its settings
// open. In the higher-contrast palette no finding at all; in the standard one none but contrast
// (its own pairs fall short on purpose; the page tests tell them apart from a screen's faults).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchApp, openSettings } from './lib/app.mjs';
import { until } from './lib/dictation.mjs';

const AXE = readFileSync(
  fileURLToPath(new URL('../../web/node_modules/axe-core/axe.min.js', import.meta.url)),
  'utf8',
);
const SECRET = ['service', 'com.velmora.desktop', 'account', 'auth_token'];

/** axe's findings on the page as it stands in `contrast` ('standard' or 'more'): "rule: elements". */
async function findings(main, contrast) {
  if ((await main.evaluate('typeof axe')) !== 'object')
    await main.evaluate(`(new Function(${JSON.stringify(AXE)}).call(window), true)`);
  return main.evaluate(`(async () => {
    document.documentElement.setAttribute('data-contrast', '${contrast}');
    // Colours are measured once the buttons' transitions have ended.
    await Promise.all(document.getAnimations()
      .filter((a) => a.effect?.getTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => undefined)));
    const result = await axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      rules: { 'color-contrast': { enabled: ${contrast === 'more'} } },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  })()`);
}

async function expectAccessible(main, screen) {
  for (const contrast of ['standard', 'more'])
    assert.deepEqual(await findings(main, contrast), [], `${screen}, ${contrast} contrast`);
}

/** The program in a profile of its own: a first start, whatever the other tests left. */
async function launchFresh() {
  const dataHome = mkdtempSync(join(tmpdir(), 'velmora-axe-'));
  const app = await launchApp({ env: { XDG_DATA_HOME: dataHome } });
  return {
    app,
    stop: async () => {
      await app.stop();
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
}

const clickButton = (main, text) =>
  main.evaluate(
    `([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)}).click(), true)`,
  );

test('the first-run and sign-in screens in the real program have no findings', async () => {
  const { app, stop } = await launchFresh();
  try {
    const main = await app.page('index.html');
    await main.evaluate('velmora.invoke("show_main_window")');
    await until(
      () => main.evaluate('document.querySelector(".onboarding-actions") !== null'),
      15000,
      'onboarding',
    );
    await expectAccessible(main, 'first run');
    await clickButton(main, 'I already have an account');
    await until(() => main.evaluate('document.querySelector("main .auth-card") !== null'), 10000, 'sign-in');
    await expectAccessible(main, 'sign-in');
  } finally {
    await stop();
  }
});

test('the dashboard and its settings in the real program have no findings', async () => {
  // A stored session: no service answers on this origin here, so it counts as a signed-in member.
  execFileSync('secret-tool', ['store', '--label=Velmora session token', ...SECRET], {
    input: 'e2e-accessibility-token',
  });
  const { app, stop } = await launchFresh();
  try {
    const main = await app.page('index.html');
    await main.evaluate('velmora.invoke("show_main_window")');
    await until(
      () => main.evaluate('document.querySelector(".dashboard:not(.loading-screen)") !== null'),
      15000,
      'the dashboard',
    );
    // The default shortcut's notice covers the dashboard on a first start: "Got it".
    await main.evaluate(`(document.querySelector(".shortcut-notice .btn.ghost")?.click(), true)`);
    await until(
      () => main.evaluate('document.querySelector(".shortcut-notice") === null'),
      5000,
      'no notice',
    );
    await expectAccessible(main, 'dashboard');
    await openSettings(main);
    await until(
      () => main.evaluate('document.querySelector(\'[role="dialog"]\') !== null'),
      5000,
      'settings',
    );
    await expectAccessible(main, 'settings');
  } finally {
    await stop();
    execFileSync('secret-tool', ['clear', ...SECRET]);
  }
});
