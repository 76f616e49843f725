import { expect, test } from 'vitest';
import { isNewerVersion } from '../../../web/src/dialogs/version';

test.each([
  // candidate, running, newer
  ['1.10.0', '1.9.3', true], // numbers, not text: 10 > 9
  ['1.9.3', '1.10.0', false],
  ['1.2', '1.2.0', false], // a missing part counts as 0
  ['1.2.0', '1.2', false],
  ['1.2.1', '1.2', true],
  ['2.0.0-beta', '1.9.9', true], // the third part reads as 0
  ['2.0.0-beta', '2.0.0', false],
  ['0.1.9', '0.1.9', false], // equal
  ['0.2.0', '0.1.9', true],
  ['1.0.0', '0.99.99', true], // the first part that differs decides
  ['0.1.10', '0.2.0', false],
  ['1.x.5', '1.0.4', true], // a part that does not start with a digit counts as 0
  ['1.x.3', '1.0.4', false],
  ['v2.0.0', '1.0.0', false], // "v2" starts with a letter: 0.0.0
  ['', '0.0.0', false],
  ['1.02.0', '1.1.9', true], // leading zeros: decimal 2, not text
  ['01.0.0', '1.0.0', false],
  ['1.010.0', '1.9.0', true],
  ['1.2.3.9', '1.2.3', false], // parts after the third are ignored
  ['1.2.3', '1.2.3.9', false],
] as const)('%s against a running %s: newer = %s', (candidate, running, newer) => {
  expect(isNewerVersion(candidate, running)).toBe(newer);
});
