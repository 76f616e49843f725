// The typed back-end module over the recording fake bridge.
import { expect, test } from 'vitest';
import { createBackend, errorText } from '../../../web/src/backend';
import { fakeBridge } from '../support/fake-bridge';

test("a key combination's handler hears only its own combination, and unregister-all silences it", async () => {
  const bridge = fakeBridge();
  const backend = createBackend(bridge);
  const heard: string[] = [];
  await backend.globalShortcut.register('Alt+K', (s) => heard.push(s));
  expect(bridge.callsOf('plugin:global-shortcut|register')).toEqual([{ shortcut: 'Alt+K' }]);
  bridge.fire('global-shortcut:pressed', { shortcut: 'Alt+J', state: 'Pressed' });
  bridge.fire('global-shortcut:pressed', { shortcut: 'Alt+K', state: 'Pressed' });
  bridge.fire('global-shortcut:released', { shortcut: 'Alt+K', state: 'Released' });
  bridge.fire('global-shortcut:released', { shortcut: 'Alt+K', state: 'Bogus' });
  bridge.fire('global-shortcut:released', null);
  expect(heard).toEqual(['Pressed', 'Released']);
  await backend.globalShortcut.unregisterAll();
  bridge.fire('global-shortcut:pressed', { shortcut: 'Alt+K', state: 'Pressed' });
  expect(heard).toHaveLength(2);
  expect([bridge.listening('global-shortcut:pressed'), bridge.listening('global-shortcut:released')]).toEqual(
    [0, 0],
  );
});

test('a refused registration leaves no listener behind', async () => {
  const bridge = fakeBridge({
    'plugin:global-shortcut|register': () => Promise.reject('"Alt+K" is already registered'),
  });
  const backend = createBackend(bridge);
  await expect(backend.globalShortcut.register('Alt+K', () => undefined)).rejects.toBe(
    '"Alt+K" is already registered',
  );
  expect(bridge.listening('global-shortcut:pressed')).toBe(0);
});

test('error texts from whatever a rejection carries', () => {
  expect([
    errorText('Not recording'),
    errorText(new Error('boom')),
    errorText(null),
    errorText({ code: 1 }),
    errorText(7),
  ]).toEqual(['Not recording', 'boom', '', '{"code":1}', '7']);
});
