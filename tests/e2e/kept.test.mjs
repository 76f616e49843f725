// Kept recordings in the real program: a dictation the service never got is kept on disk and
// listed on the dashboard; once the service is back, Retry puts its words on the clipboard and in
// the recent list (never typed) and the file goes; a program killed while the words were on their
// way lists the recording at its next start. The rig's own XDG data folder holds the files.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchApp } from './lib/app.mjs';
import {
  clipboardText,
  holdShortcut,
  inOwnNetwork,
  openField,
  rememberPreferences,
  sentenceWav,
  speak,
  startServiceBehindProxy,
  storeGuestSession,
  until,
  whileAnswersWait,
} from './lib/dictation.mjs';

const SENTENCE = 'hello world this is a test';
const WORDS = /hello|world|test/i;
// A data folder of this file's own: other tests' failed dictations are kept too.
const DATA = mkdtempSync(join(tmpdir(), 'velmora-kept-data-'));
const folder = () => join(DATA, 'velmora', 'recordings');
const kept = () => {
  try {
    return readdirSync(folder()).filter((f) => f.endsWith('.flac'));
  } catch {
    return [];
  }
};

if (!inOwnNetwork(fileURLToPath(import.meta.url))) {
  describe('kept recordings in the real program', () => {
    let service;
    let field;
    let app;
    let main;

    const screenText = () => main.evaluate('document.body.innerText');
    const waitForScreenText = (text, ms = 30000) =>
      until(async () => (await screenText()).includes(text), ms, `"${text}" on the main window`);

    async function launch() {
      app = await launchApp({ env: { VELMORA_PAGE_CONSOLE: '1', XDG_DATA_HOME: DATA } });
      main = await app.page('index.html');
      await until(
        () => main.evaluate('/recent transcriptions/i.test(document.body.innerText)'),
        30000,
        'the dashboard',
      );
      await app.waitForLog(/global-shortcut|register/i, 20000).catch(() => {});
    }

    async function dictate(whileHeld = async () => {}) {
      await field.focus();
      const logged = app.log.length;
      await holdShortcut(async () => {
        await until(
          () => app.log.slice(logged).includes('start_recording: recording!'),
          10000,
          'the recording',
        );
        await speak(sentenceWav(SENTENCE));
        await whileHeld();
      });
      return logged;
    }

    const wordsOnClipboard = () =>
      until(
        () => {
          try {
            return WORDS.test(clipboardText());
          } catch {
            return false;
          }
        },
        10000,
        'the words on the clipboard',
      );

    // Retry on the one listed recording: its words on the clipboard, its file gone.
    async function retryKept() {
      await main.evaluate("(document.querySelector('.failed-retry').click(), true)");
      await waitForScreenText('Retried — copied to clipboard');
      await wordsOnClipboard();
      await until(async () => kept().length === 0, 10000, 'the kept file to go');
    }

    before(async () => {
      service = await startServiceBehindProxy();
      field = await openField();
      await storeGuestSession(service);
      await rememberPreferences({ 'velmora:autostart': 'true' }, { XDG_DATA_HOME: DATA });
      await launch();
    });

    after(async () => {
      await app?.stop();
      await field?.close();
      await service?.close();
      rmSync(DATA, { recursive: true, force: true });
    });

    test('the service stopped: the failure text, one added line, and the recording kept and listed', async () => {
      assert.deepEqual(kept(), []);
      await service.stop();
      try {
        await dictate();
        await waitForScreenText('Transcription failed');
        await waitForScreenText('Recording saved — retry from the dashboard');
        await waitForScreenText('FAILED DICTATIONS');
        const files = kept();
        assert.equal(files.length, 1, `${files}`);
        assert.equal(statSync(join(folder(), files[0])).mode & 0o777, 0o600);
        assert.equal(statSync(folder()).mode & 0o777, 0o700);
        assert.equal(await main.evaluate("document.querySelectorAll('.failed-row .failed-retry').length"), 1);
      } finally {
        await service.restart();
      }
    });

    test('the service back: Retry puts the words on the clipboard and in the list, never typed, and the file goes', async () => {
      const typed = field.text();
      await retryKept();
      await until(
        () => main.evaluate("document.querySelectorAll('.failed-row').length === 0"),
        10000,
        'the row to go',
      );
      await until(
        () =>
          main.evaluate(
            `[...document.querySelectorAll('.recent-text')].some((p) => ${WORDS}.test(p.textContent))`,
          ),
        20000,
        'the words in the recent list',
      );
      assert.equal(field.text(), typed, 'nothing typed into the focused field');
    });

    test('the focus moved to another window after the release: nothing typed there, the whole text on the clipboard', async () => {
      const other = await openField();
      try {
        const before = field.text();
        // The key is up: the user clicks elsewhere while the words are still on their way.
        await whileAnswersWait(service.proxy, async () => {
          await dictate();
          await other.focus();
        });
        await waitForScreenText('Focus moved to another window — typing stopped, copied to clipboard');
        await wordsOnClipboard();
        assert.equal(other.text(), '', 'nothing typed into the window the focus moved to');
        assert.equal(field.text(), before, 'no tokens came before the move');
        assert.match(app.log, /The focus moved to another window: typing stops/);
        assert.deepEqual(kept(), [], 'the words arrived: nothing kept');
      } finally {
        await other.close();
      }
    });

    test('killed while the words were on their way: listed at the next start, and it retries', async () => {
      let killedAt = -1;
      await whileAnswersWait(service.proxy, async () => {
        await dictate();
        // The upload has begun: the recording was kept before it.
        await until(
          () => /transcribe_stream: (sending \d+ bytes|\d+ bytes already sent live)/.test(app.log),
          10000,
          'the upload',
        );
        killedAt = kept().length;
        await app.stop('SIGKILL');
      });
      assert.equal(killedAt, 1, 'kept before the upload');
      assert.equal(kept().length, 1);
      await launch();
      await until(
        () => main.evaluate("document.querySelectorAll('.failed-retry').length === 1"),
        20000,
        'the listed recording',
      );
      await retryKept();
    });
  });
}
