// Comparing the running version with the one the service announces. Only the first three
// dot-separated parts count; each is read as a decimal number from its leading digits, so
// "2.0.0-beta" reads as 2.0.0 and a part that starts with anything else counts as 0.

function part(text: string | undefined): number {
  const digits = /^\d+/.exec(text ?? '');
  return digits ? Number.parseInt(digits[0], 10) : 0;
}

/** The first three parts of a version as numbers. */
export function versionParts(version: string): [number, number, number] {
  const parts = version.split('.');
  return [part(parts[0]), part(parts[1]), part(parts[2])];
}

/** True when `candidate` is newer than `running`: the first of the three parts that differs decides. */
export function isNewerVersion(candidate: string, running: string): boolean {
  const a = versionParts(candidate);
  const b = versionParts(running);
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return a[i] > b[i];
  }
  return false;
}
