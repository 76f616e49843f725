// The page's side of the bridge: one global object, present before any page script runs.
//   velmora.invoke(command, args) -> Promise (resolves with the result, rejects with the error text)
//   velmora.listen(event, handler) -> Promise<unlisten>; handler gets { event, payload }
//   velmora.emit(event, payload) -> Promise            (to every page)
//   velmora.emitTo(target, event, payload) -> Promise  (to one window, by label)
// Service plugins are commands named "plugin:<service>|<operation>".
(function () {
  'use strict';
  if (window.velmora) return;
  let endpoint = null;
  const waiting = [];
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;

  function withEndpoint(fn) {
    if (endpoint) fn(endpoint);
    else waiting.push(fn);
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      let text;
      try {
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
    if (ok) call.resolve(value);
    else call.reject(value);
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
      endpoint = ep;
      while (waiting.length) waiting.shift()(ep);
    });
  }
  if (window.qt && window.qt.webChannelTransport) connect();
  else document.addEventListener('DOMContentLoaded', connect, { once: true });
})();
