// Dictation in the real program, driven as a user would: the default shortcut held with xdotool,
// a sentence spoken into the rig's virtual microphone, the real reference service on loopback, and
// a focused text field of our own. What the program does is read back from that field, the
// clipboard, the main page's screen and the events the pages receive.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { choose, launchApp, openSettings } from './lib/app.mjs';
import {
  clipboardText,
  holdShortcut,
  inOwnNetwork,
  openField,
  rememberPreferences,
  sentenceWav,
  speak,
  startService,
  storeGuestSession,
  storedToken,
  until,
} from './lib/dictation.mjs';

const SENTENCE = 'hello world this is a test';

// Records what the main page hears (the indicator's messages included, as every page gets them).
const WATCH = `(() => {
  if (window.__seen) return true;
  window.__seen = [];
  for (const name of ['transcribe:stt_done', 'transcribe:done', 'transcribe:error', 'transcribe:type_failed',
                      'overlay:message', 'overlay:state'])
    velmora.listen(name, (e) => window.__seen.push({ name, payload: e.payload, at: performance.now() }));
  return true;
})()`;

if (!inOwnNetwork(fileURLToPath(import.meta.url))) {
  describe('dictation in the real program', () => {
    let service;
    let field;
    let app;
    let main;

    const seen = () => main.evaluate('window.__seen');
    const clearSeen = () => main.evaluate('(window.__seen.length = 0, true)');
    const screenText = () => main.evaluate('document.body.innerText');
    const waitForScreenText = (text, ms = 20000) =>
      until(async () => (await screenText()).includes(text), ms, `"${text}" on the main window`);
    const waitForEvent = (name, ms = 30000) =>
      until(async () => (await seen()).find((e) => e.name === name), ms, `the event ${name}`);

    const onDashboard = () =>
      until(
        () =>
          main.evaluate(
            'document.body.innerText.includes("Recent Transcriptions") || document.body.innerText.includes("RECENT TRANSCRIPTIONS")',
          ),
        30000,
        'the dashboard',
      );

    // The insert method set in the page's storage, and the page loaded again up to the dashboard.
    // The reload starts after the call returns: the new document is the one without the watch.
    async function reloadWithInsertMethod(method) {
      await main.evaluate(
        `(localStorage.setItem("velmora:insert_method", "${method}"), location.reload(), true)`,
      );
      main = await app.page('index.html');
      await until(
        () =>
          main
            .evaluate(
              'window.__seen === undefined && document.readyState === "complete" && typeof velmora === "object"',
            )
            .catch(() => false), // the old document went while it was asked
        30000,
        'the reloaded page',
      );
      await main.evaluate(WATCH);
      await onDashboard();
    }

    async function launch() {
      app = await launchApp({ env: { VELMORA_PAGE_CONSOLE: '1' } });
      main = await app.page('index.html');
      await main.evaluate(WATCH);
      await app.waitForLog(/global-shortcut|register/i, 20000).catch(() => {});
      // Signed in as the stored guest, on the dashboard, with the shortcut registered.
      await onDashboard();
    }

    async function dictate(wav) {
      await field.focus();
      const logged = app.log.length;
      await holdShortcut(async () => {
        await until(
          () => app.log.slice(logged).includes('start_recording: recording!'),
          10000,
          'the recording to start',
        );
        if (wav) await speak(wav);
        else await new Promise((r) => setTimeout(r, 800));
      });
    }

    before(async () => {
      service = await startService();
      field = await openField();
      await storeGuestSession(service);
      // A returning user who changed preferences in an earlier run (a fresh install would show the
      // onboarding), among them the enhancement level.
      await rememberPreferences({ 'velmora:autostart': 'true', 'velmora:enhancement_level': 'LIGHT' });
      await launch();
    });

    after(async () => {
      await app?.stop();
      await field?.close();
      await service?.close();
    });

    // The newest transcription the service stored for the program's session.
    const newestStored = async () => {
      const r = await service.api('/api/v1/transcriptions?limit=1', {
        headers: { authorization: `Bearer ${storedToken()}` },
      });
      return (await r.json()).data[0];
    };
    // The dictation went to the service while the key was held, at `level`, not as an upload after.
    const assertWentLive = (log, level) => {
      assert.match(log, new RegExp(`event=live_open user=\\S+ remote=\\S+ level=${level}\\b`));
      assert.match(log, /event=live_end user=\S+ audio_ms=\d+ pieces=\d+/);
      assert.doesNotMatch(log, /path=\/api\/v1\/transcribe\/stream /);
    };

    test('hold the shortcut, speak, let go: the words appear in the focused field', async () => {
      await clearSeen();
      const logged = service.log.length;
      await dictate(sentenceWav(SENTENCE));
      const done = await waitForEvent('transcribe:done');
      const text = done.payload.polishedText;
      assert.ok(text && text.length > 0, 'the service recognised something');
      await until(() => field.text() === text, 10000, `the field to hold "${text}" (has "${field.text()}")`);
      await waitForScreenText(`Typed: "${text.length > 50 ? text.slice(0, 50) + '...' : text}"`);
      assert.ok(/hello|world|test/i.test(text), `a word of the sentence in "${text}"`);
      // The first dictation after the start went live, at the level kept from the earlier run.
      assertWentLive(service.log.slice(logged), 'LIGHT');
    });

    test('the recording goes to the service while the key is held, and its words still arrive once', async () => {
      await clearSeen();
      const logged = service.log.length;
      const before = field.text();
      await dictate(sentenceWav(SENTENCE));
      const done = await waitForEvent('transcribe:done');
      await until(() => field.text() === before + done.payload.polishedText, 10000, 'the words in the field');
      // The service took it as a live dictation, not as an upload after the release.
      assertWentLive(service.log.slice(logged), 'LIGHT');
      assert.equal((await seen()).filter((e) => e.name === 'transcribe:done').length, 1);
    });

    test('another level and language chosen in the settings: the next dictation goes live with them', async () => {
      await openSettings(main);
      const asked = service.log.length;
      await choose(main, 'Enhancement', 'Heavy');
      await choose(main, 'Language', 'Deutsch');
      await until(
        () => /event=request method=PUT path=\/api\/v1\/user status=200/.test(service.log.slice(asked)),
        10000,
        'the language at the service',
      );
      try {
        await clearSeen();
        const logged = service.log.length;
        const before = field.text();
        await dictate(sentenceWav(SENTENCE));
        const done = await waitForEvent('transcribe:done');
        await until(
          () => field.text() === before + done.payload.polishedText,
          10000,
          'the words in the field',
        );
        assertWentLive(service.log.slice(logged), 'HEAVY');
        const stored = await newestStored();
        assert.equal(stored.id, done.payload.id);
        assert.equal(stored.enhancementLevel, 'HEAVY');
        assert.equal(stored.requestedLanguage, 'de');
      } finally {
        await choose(main, 'Enhancement', 'Light');
        await choose(main, 'Language', 'Auto-detect');
        await main.evaluate(
          `(document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })), true)`,
        );
      }
    });

    test('the service killed and started again while the key is held: the words still arrive', async () => {
      await clearSeen();
      await field.focus();
      const before = field.text();
      const logged = app.log.length;
      const served = service.log.length;
      await holdShortcut(async () => {
        await until(
          () => app.log.slice(logged).includes('start_recording: recording!'),
          10000,
          'the recording',
        );
        await until(() => service.log.slice(served).includes('event=live_open'), 10000, 'the live request');
        await service.stop();
        await service.restart();
        await speak(sentenceWav(SENTENCE));
      });
      const done = await waitForEvent('transcribe:done');
      await until(() => field.text() === before + done.payload.polishedText, 10000, 'the words in the field');
      assert.ok(/hello|world|test/i.test(done.payload.polishedText), done.payload.polishedText);
      assert.equal((await seen()).filter((e) => e.name === 'transcribe:done').length, 1);
    });

    test('insert method clipboard: the words go to the clipboard, the field is untouched', async () => {
      await reloadWithInsertMethod('clipboard');
      const before = field.text();
      await dictate(sentenceWav(SENTENCE));
      const done = await waitForEvent('transcribe:done');
      const text = done.payload.polishedText;
      await waitForScreenText('Copied to clipboard: ');
      assert.equal(clipboardText(), text);
      assert.equal(field.text(), before);
      await reloadWithInsertMethod('typing');
    });

    test('a silent recording: "Transcription failed" and an error message on the indicator', async () => {
      await clearSeen();
      const before = field.text();
      await dictate(null);
      await waitForScreenText('Transcription failed');
      const message = await until(
        async () => (await seen()).find((e) => e.name === 'overlay:message'),
        5000,
        'a message',
      );
      assert.equal(message.payload.durationMs, 3500);
      assert.match(app.log, /Failed to stop recording: SILENT_RECORDING/);
      assert.equal(field.text(), before);
    });

    test("the service stopped: the error path with the client's text", async () => {
      await service.stop();
      try {
        await clearSeen();
        await dictate(sentenceWav(SENTENCE));
        await waitForScreenText('Transcription failed');
        await until(
          () => /Failed to transcribe: .*(connect|Connection refused)/i.test(app.log),
          10000,
          'the failure in the log',
        );
        const message = await until(
          async () => (await seen()).find((e) => e.name === 'overlay:message'),
          5000,
          'a message',
        );
        assert.equal(message.payload.durationMs, 3500);
      } finally {
        await service.restart();
      }
    });

    test('the service ends the session during a dictation: expired, a new guest session, a working hotkey', async () => {
      const old = storedToken();
      assert.ok(old);
      await clearSeen();
      await field.focus();
      const logged = app.log.length;
      await holdShortcut(async () => {
        await until(
          () => app.log.slice(logged).includes('start_recording: recording!'),
          10000,
          'the recording',
        );
        // The account goes away on the service while the user speaks.
        const gone = await service.api('/api/v1/user', {
          method: 'DELETE',
          headers: { authorization: `Bearer ${old}`, 'content-type': 'application/json' },
          body: JSON.stringify({ confirm: 'DELETE' }),
        });
        assert.equal(gone.status, 204);
        await speak(sentenceWav(SENTENCE));
      });
      await waitForScreenText('Sessie verlopen, opnieuw inloggen...');
      const fresh = await until(
        () => {
          const t = storedToken();
          return t && t !== old ? t : null;
        },
        20000,
        'a new guest token',
      ).catch((e) => {
        console.log(
          app.log
            .split('\n')
            .filter((l) => /auth|page|token|sign/i.test(l))
            .slice(-40)
            .join('\n'),
        );
        throw e;
      });
      const me = await service.api('/api/v1/user', { headers: { authorization: `Bearer ${fresh}` } });
      assert.equal(me.status, 200);
      assert.equal((await me.json()).data.isAnonymous, true);
      await until(
        async () => !(await screenText()).includes('Sessie verlopen'),
        10000,
        'the status to clear',
      );

      // The hotkey works again with the new session.
      await clearSeen();
      const before = field.text();
      await dictate(sentenceWav(SENTENCE));
      const done = await waitForEvent('transcribe:done');
      await until(() => field.text() === before + done.payload.polishedText, 10000, 'the words in the field');
    });
  });
}
