// The page's side of the bridge: one global object, present before any page script runs.
//   velmora.invoke(command, args) -> Promise (resolves with the result, rejects with the error text)
//   velmora.listen(event, handler) -> Promise<unlisten>; handler gets { event, payload }
//   velmora.emit(event, payload) -> Promise            (to every page)
//   velmora.emitTo(target, event, payload) -> Promise  (to one window, by label)
// Service plugins are commands named "plugin:<service>|<operation>".
//
// Byte arrays are plain arrays of integers 0-255 at the page. Large ones in a reply arrive as a
// token ({"$velmoraBytes": id, "length": n}); their bytes are fetched in binary from the app scheme.
// When the page passes such an array back unchanged, the token ({"$velmoraBytes": id}) goes back
// instead of a million numbers.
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
  const received = new WeakMap();  // array handed to the page -> { id, data: Uint8Array }
  let liveArrays = 0;
  const collected = new FinalizationRegistry(function (id) {
    liveArrays--;
    withEndpoint(function (ep) { ep.release_bytes(id); });
  });

  function withEndpoint(fn) {
    if (endpoint) fn(endpoint);
    else waiting.push(fn);
  }

  function sameBytes(array, data) {
    if (array.length !== data.length) return false;
    for (let i = 0; i < data.length; i++) if (array[i] !== data[i]) return false;
    return true;
  }

  // Arguments with every unchanged array the bridge handed out replaced by its token; the
  // caller's objects are never modified (changed parts are copied).
  function withTokens(value) {
    if (value === null || typeof value !== 'object') return value;
    if (Array.isArray(value)) {
      const known = received.get(value);
      if (known && sameBytes(value, known.data)) return { [TOKEN]: known.id };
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

  function copyInto(array, data) {
    for (let i = 0; i < data.length; i++) array[i] = data[i];
  }

  // XMLHttpRequest rather than fetch: the app scheme is not open to the fetch API.
  function fetchBytes(id, length) {
    return new Promise(function (resolve, fail) {
      function reject(error) {
        withEndpoint(function (ep) { ep.release_bytes(id); });
        fail(error);
      }
      const request = new XMLHttpRequest();
      request.open('GET', 'app://localhost/.velmora/bytes/' + id);
      request.responseType = 'arraybuffer';
      request.onerror = function () { reject(new Error('request failed')); };
      request.send();
      // A large array takes long to allocate; that happens while the bytes are on their way.
      const array = new Array(length);
      request.onload = function () {
        const data = new Uint8Array(request.response || new ArrayBuffer(0));
        if (request.status !== 200 || data.length !== length) {
          reject(new Error('status ' + request.status + ', ' + data.length + ' of ' + length + ' bytes'));
          return;
        }
        copyInto(array, data);
        received.set(array, { id: id, data: data });
        collected.register(array, id);
        liveArrays++;
        resolve(array);
      };
    });
  }

  // Replaces the tokens in a parsed reply by the arrays they stand for.
  function withBytes(value) {
    const fetches = [];
    function visit(item, holder, key) {
      if (Array.isArray(item)) {
        for (let i = 0; i < item.length; i++)
          if (item[i] !== null && typeof item[i] === 'object') visit(item[i], item, i);
        return;
      }
      const keys = Object.keys(item);
      if (keys.length === 2 && keys[0] === TOKEN && keys[1] === 'length') {
        fetches.push(fetchBytes(item[TOKEN], item.length).then(function (array) {
          if (holder) holder[key] = array;
          else value = array;
        }));
        return;
      }
      for (const k of keys)
        if (item[k] !== null && typeof item[k] === 'object') visit(item[k], item, k);
    }
    if (value !== null && typeof value === 'object') visit(value, null, null);
    return Promise.all(fetches).then(function () { return value; });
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
      withEndpoint(function (ep) { ep.invoke(id, String(command), text); });
    });
  }

  function onReply(id, ok, json) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value = null;
    try { value = JSON.parse(json); } catch (e) { value = json; }
    if (!ok) call.reject(value);
    else if (json.indexOf('"' + TOKEN + '"') < 0) call.resolve(value);
    else withBytes(value).then(call.resolve, function (e) { call.reject('could not read the reply\'s bytes: ' + e); });
  }

  function onEvent(name, json) {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload = null;
    try { payload = JSON.parse(json); } catch (e) { payload = null; }
    for (const [id, handler] of Array.from(handlers)) {
      try { handler({ event: name, id: id, payload: payload }); } catch (e) { console.error(e); }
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
    return invoke('plugin:event|listen', { event: event }).then(function () { return unlisten; });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to',
      { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  Object.defineProperty(window, 'velmora', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, emitTo: emitTo }),
    writable: false, configurable: false, enumerable: false,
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
