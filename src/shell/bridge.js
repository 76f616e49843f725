// The page's side of the bridge: one global object, present before any page script runs.
//   velmora.invoke(command, args) -> Promise (resolves with the result, rejects with the error text)
//   velmora.listen(event, handler) -> Promise<unlisten>; handler gets { event, payload }
//   velmora.emit(event, payload) -> Promise            (to every page)
//   velmora.emitTo(target, event, payload) -> Promise  (to one window, by label)
// Service plugins are commands named "plugin:<service>|<operation>".
//
// Byte arrays are plain arrays of integers 0-255 at the page. Large ones in a reply arrive as a
// token ({"$velmoraBytes": id, "length": n}) and stay with the back end until the page reads them:
// the page gets an array of the right length whose bytes are fetched from the app scheme the first
// time anything but its length is used. When the page passes such an array back unchanged (read or
// not), the token ({"$velmoraBytes": id}) goes back instead of a million numbers; a recording the
// page only hands on from one command to the next never crosses into the page at all.
(function () {
  'use strict';
  if (window.velmora) return;
  let endpoint = null;
  const waiting = [];
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  const TOKEN = '$velmoraBytes';
  const received = new WeakMap(); // array handed to the page -> { id, changed }
  let liveArrays = 0;
  const collected = new FinalizationRegistry(function (id) {
    liveArrays--;
    withEndpoint(function (ep) {
      ep.release_bytes(id);
    });
  });

  function withEndpoint(fn) {
    if (endpoint) fn(endpoint);
    else waiting.push(fn);
  }

  // Arguments with every unchanged array the bridge handed out replaced by its token; the
  // caller's objects are never modified (changed parts are copied).
  function withTokens(value) {
    if (value === null || typeof value !== 'object') return value;
    if (Array.isArray(value)) {
      const known = received.get(value);
      if (known && !known.changed) return { [TOKEN]: known.id };
      let copy = null;
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        if (item === null || typeof item !== 'object') continue;
        const swapped = withTokens(item);
        if (swapped !== item) (copy || (copy = value.slice()))[i] = swapped;
      }
      return copy || value;
    }
    if (typeof value.toJSON === 'function') return value;
    let copy = null;
    for (const key of Object.keys(value)) {
      const item = value[key];
      if (item === null || typeof item !== 'object') continue;
      const swapped = withTokens(item);
      if (swapped !== item) (copy || (copy = Object.assign({}, value)))[key] = swapped;
    }
    return copy || value;
  }

  function bytesUrl(id) {
    return 'app://localhost/.velmora/bytes/' + id;
  }

  // Reads the bytes synchronously (the page asked for an element): as text in the user-defined
  // charset, where each byte b arrives as one character whose low 8 bits are b. XMLHttpRequest
  // rather than fetch: the app scheme is not open to the fetch API.
  function readBytes(id, length, into) {
    const request = new XMLHttpRequest();
    try {
      request.open('GET', bytesUrl(id), false);
      request.overrideMimeType('text/plain; charset=x-user-defined');
      request.send();
    } catch (e) {
      throw new Error("could not read the reply's bytes: " + e);
    }
    const text = request.responseText || '';
    if (request.status !== 200 || text.length !== length)
      throw new Error(
        "could not read the reply's bytes: status " +
          request.status +
          ', ' +
          text.length +
          ' of ' +
          length +
          ' bytes',
      );
    for (let i = 0; i < length; i++) into[i] = text.charCodeAt(i) & 0xff;
  }

  // The page's array for stored bytes: a plain array behind a proxy that fills it on first use and
  // notes any change, so that an unchanged one can go back as its token.
  function storedBytes(id, length) {
    const target = new Array(length);
    const state = { id: id, changed: false };
    let loaded = false;
    function load() {
      if (loaded) return;
      readBytes(id, length, target);
      loaded = true;
    }
    function changing() {
      load();
      state.changed = true;
    }
    // Neither its length nor the promise machinery's look for a `then` reads it.
    const array = new Proxy(target, {
      get: function (t, key) {
        if (key !== 'length' && key !== 'then') load();
        return t[key];
      },
      has: function (t, key) {
        load();
        return key in t;
      },
      ownKeys: function (t) {
        load();
        return Reflect.ownKeys(t);
      },
      getOwnPropertyDescriptor: function (t, key) {
        if (key !== 'length') load();
        return Reflect.getOwnPropertyDescriptor(t, key);
      },
      set: function (t, key, value) {
        changing();
        t[key] = value;
        return true;
      },
      defineProperty: function (t, key, descriptor) {
        changing();
        return Reflect.defineProperty(t, key, descriptor);
      },
      deleteProperty: function (t, key) {
        changing();
        return delete t[key];
      },
      setPrototypeOf: function () {
        return false;
      },
    });
    received.set(array, state);
    collected.register(array, id);
    liveArrays++;
    return array;
  }

  // Replaces the tokens in a parsed reply by the arrays they stand for.
  function withBytes(value) {
    function visit(item) {
      if (Array.isArray(item)) {
        for (let i = 0; i < item.length; i++)
          if (item[i] !== null && typeof item[i] === 'object') item[i] = visit(item[i]);
        return item;
      }
      const keys = Object.keys(item);
      if (
        keys.length === 2 &&
        keys[0] === TOKEN &&
        keys[1] === 'length' &&
        Number.isSafeInteger(item[TOKEN]) &&
        Number.isSafeInteger(item.length) &&
        item.length >= 0
      )
        return storedBytes(item[TOKEN], item.length);
      for (const k of keys) if (item[k] !== null && typeof item[k] === 'object') item[k] = visit(item[k]);
      return item;
    }
    return value !== null && typeof value === 'object' ? visit(value) : value;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      let text;
      try {
        if (liveArrays > 0) args = withTokens(args);
        text = args === undefined || args === null ? '{}' : JSON.stringify(args);
      } catch (e) {
        reject('invalid args for command `' + command + '`: ' + e);
        return;
      }
      if (typeof text !== 'string') text = '{}';
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      withEndpoint(function (ep) {
        ep.invoke(id, String(command), text);
      });
    });
  }

  function onReply(id, ok, json) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value = null;
    try {
      value = JSON.parse(json);
    } catch (e) {
      value = json;
    }
    if (!ok) call.reject(value);
    else call.resolve(json.indexOf('"' + TOKEN + '"') < 0 ? value : withBytes(value));
  }

  function onEvent(name, json) {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload = null;
    try {
      payload = JSON.parse(json);
    } catch (e) {
      payload = null;
    }
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event: name, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function listen(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    const unlisten = function () {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
    };
    return invoke('plugin:event|listen', { event: event }).then(function () {
      return unlisten;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', {
      target: target,
      event: event,
      payload: payload === undefined ? null : payload,
    });
  }

  Object.defineProperty(window, 'velmora', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, emitTo: emitTo }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  function connect() {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      const ep = channel.objects.velmora;
      ep.reply.connect(onReply);
      ep.event.connect(onEvent);
      ep.forget_bytes();
      endpoint = ep;
      while (waiting.length) waiting.shift()(ep);
    });
  }
  if (window.qt && window.qt.webChannelTransport) connect();
  else document.addEventListener('DOMContentLoaded', connect, { once: true });
})();
