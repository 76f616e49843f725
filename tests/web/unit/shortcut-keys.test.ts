import { describe, expect, test } from 'vitest';
import {
  captureKeyDown,
  captureKeyUp,
  fnCaptured,
  isMacUserAgent,
  keyName,
  shortcutCaps,
  spokenShortcut,
  type KeyPress,
} from '../../../web/src/ui/shortcut-keys';

const press = (key: string, held = ''): KeyPress => ({
  key,
  metaKey: held.includes('meta'),
  ctrlKey: held.includes('ctrl'),
  shiftKey: held.includes('shift'),
  altKey: held.includes('alt'),
});

describe('key caps', () => {
  test.each([
    ['fn', ['fn'], ['Fn']],
    ['CommandOrControl+Shift+Space', ['⌘', '⇧', '␣'], ['Ctrl', '⇧', '␣']],
    ['CommandOrControl+Alt+K', ['⌘', '⌥', 'K'], ['Ctrl', 'Alt', 'K']],
    ['Shift+BracketLeft', ['⇧', 'BracketLeft'], ['⇧', 'BracketLeft']],
    ['F5', ['F5'], ['F5']],
  ])('%s', (shortcut, mac, other) => {
    expect(shortcutCaps(shortcut, true)).toEqual(mac);
    expect(shortcutCaps(shortcut, false)).toEqual(other);
  });

  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2', false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false],
  ])('platform of %s', (ua, mac) => expect(isMacUserAgent(ua)).toBe(mac));

  test('spoken form names the modifiers in words', () => {
    expect(spokenShortcut('CommandOrControl+Alt+K', true)).toBe('Command + Option + K');
    expect(spokenShortcut('CommandOrControl+Alt+K', false)).toBe('Control + Alt + K');
    expect(spokenShortcut('fn', true)).toBe('Fn');
  });
});

describe('accepted keys', () => {
  test.each([
    ['a', 'A'],
    ['Z', 'Z'],
    ['0', '0'],
    ['9', '9'],
    ['F1', 'F1'],
    ['F12', 'F12'],
    ['F24', 'F24'],
    [' ', 'Space'],
    ['Enter', 'Enter'],
    ['Tab', 'Tab'],
    ['Backspace', 'Backspace'],
    ['Delete', 'Delete'],
    ['ArrowUp', 'Up'],
    ['ArrowDown', 'Down'],
    ['ArrowLeft', 'Left'],
    ['ArrowRight', 'Right'],
    [';', 'Semicolon'],
    ['=', 'Equal'],
    [',', 'Comma'],
    ['-', 'Minus'],
    ['.', 'Period'],
    ['/', 'Slash'],
    ['`', 'Backquote'],
    ['[', 'BracketLeft'],
    ['\\', 'Backslash'],
    [']', 'BracketRight'],
    ["'", 'Quote'],
  ])('%j is %s', (key, name) => expect(keyName(key)).toBe(name));

  test.each([
    '!',
    '@',
    'é',
    '˚',
    'Fx',
    'F1a',
    'Escape',
    'Home',
    'PageUp',
    'Insert',
    'Dead',
    'Unidentified',
    'ab',
    '',
    'toString',
    'constructor',
  ])('%j is not accepted', (key) => expect(keyName(key)).toBeNull());
});

describe('capture', () => {
  test.each<[string, KeyPress, boolean, ReturnType<typeof captureKeyDown>]>([
    ['Command held', press('Meta', 'meta'), true, { kind: 'show', view: { caps: ['⌘'], pending: null } }],
    [
      'Command+Shift held',
      press('Shift', 'meta shift'),
      true,
      { kind: 'show', view: { caps: ['⌘', '⇧'], pending: null } },
    ],
    [
      'Control+Shift held',
      press('Shift', 'ctrl shift'),
      false,
      { kind: 'show', view: { caps: ['Ctrl', '⇧'], pending: null } },
    ],
    [
      'Command+Shift+K',
      press('K', 'meta shift'),
      true,
      { kind: 'show', view: { caps: ['⌘', '⇧', 'K'], pending: 'CommandOrControl+Shift+K' } },
    ],
    [
      'Ctrl+Alt+k',
      press('k', 'ctrl alt'),
      false,
      { kind: 'show', view: { caps: ['Ctrl', 'Alt', 'K'], pending: 'CommandOrControl+Alt+K' } },
    ],
    [
      'Alt+Shift+Space, modifiers in order',
      press(' ', 'alt shift'),
      true,
      { kind: 'show', view: { caps: ['⇧', '⌥', '␣'], pending: 'Shift+Alt+Space' } },
    ],
    [
      'Control and Command both held count once',
      press('a', 'ctrl meta'),
      true,
      { kind: 'show', view: { caps: ['⌘', 'A'], pending: 'CommandOrControl+A' } },
    ],
    ['K alone', press('k'), true, { kind: 'ignore' }],
    ['Space alone', press(' '), false, { kind: 'ignore' }],
    ['F5 alone', press('F5'), false, { kind: 'show', view: { caps: ['F5'], pending: 'F5' } }],
    [
      'Shift+F5',
      press('F5', 'shift'),
      false,
      { kind: 'show', view: { caps: ['⇧', 'F5'], pending: 'Shift+F5' } },
    ],
    ['Shift+1 reports !', press('!', 'shift'), false, { kind: 'ignore' }],
    ['Escape', press('Escape'), false, { kind: 'escape' }],
    ['Ctrl+Escape still ends', press('Escape', 'ctrl'), false, { kind: 'escape' }],
    ['Ctrl+Home', press('Home', 'ctrl'), false, { kind: 'ignore' }],
  ])('%s', (_name, e, mac, outcome) => expect(captureKeyDown(e, mac)).toEqual(outcome));

  test('releases follow the held modifiers until a shortcut is pending, then change nothing', () => {
    const open = { caps: ['⌘', '⇧'], pending: null };
    expect(captureKeyUp(open, press('Shift', 'meta'), true)).toEqual({ caps: ['⌘'], pending: null });
    expect(captureKeyUp(open, press('Meta'), true)).toEqual({ caps: [], pending: null });
    const done = { caps: ['⌘', '⇧', 'K'], pending: 'CommandOrControl+Shift+K' };
    expect(captureKeyUp(done, press('Shift', 'meta'), true)).toBe(done);
    expect(captureKeyUp(done, press('k'), true)).toBe(done);
  });

  test('the Fn key gives the shortcut fn', () => {
    expect(fnCaptured(true)).toEqual({ caps: ['fn'], pending: 'fn' });
    expect(fnCaptured(false)).toEqual({ caps: ['Fn'], pending: 'fn' });
  });
});
