// Texts the controller shows on the recording indicator and in the status line.

export const WAIT_MESSAGES = [
  'Hey, this is taking a bit longer than usual',
  'Hold on, this one needs a little more time',
  'Still on it — just a moment longer',
  'Taking a bit longer than expected',
  'Almost there, hang tight',
  "This one's a bit tricky, bear with us",
  'Working hard on this one',
  "Still processing, won't be long",
  'Patience is a virtue, right?',
  'Just a few more seconds',
  'Our servers are doing their best',
  'Spinning up the engines',
  'Good things take time',
  'Hang in there, almost done',
  "We're getting there",
  'Still crunching the words',
  'Magic takes a moment',
  'Your words are worth the wait',
  'Processing your thoughts',
  'One moment, please',
  'Working on it, stay tuned',
  'Give us just a sec',
  'Wrapping things up',
  'Not much longer now',
] as const;

export const ERROR_MESSAGES = [
  'Oops, we hit a little bump',
  'Something went wrong',
  "That didn't work out",
  "Let's try that again",
] as const;

export const STATUS = {
  recording: 'Recording...',
  startFailed: 'Failed to start recording',
  transcribing: 'Transcribing...',
  copyFailed: 'Transcription done (failed to copy)',
  failed: 'Transcription failed',
  expired: 'Sessie verlopen, opnieuw inloggen...',
  fnFailed: 'Failed to register Fn key — check Accessibility permissions',
  shortcutLost: 'Shortcut stopped working',
} as const;

/** A text longer than n is cut to its first n characters followed by "...". */
export function cut(text: string, n: number): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === n) return text.slice(0, end) + '...';
    end += ch.length;
    count++;
  }
  return text;
}

export const quoted = (text: string, n: number) => `"${cut(text, n)}"`;

/** An error that says the service no longer accepts the session. */
export function meansSessionExpired(error: string): boolean {
  const lower = error.toLowerCase();
  return error.includes('401') || lower.includes('not authenticated') || lower.includes('expired');
}

/** One entry, drawn uniformly with `random` (a number in [0, 1)). */
export function pick<T>(list: readonly T[], random: () => number): T {
  const i = Math.floor(random() * list.length);
  return list[Math.min(Math.max(i, 0), list.length - 1)];
}
