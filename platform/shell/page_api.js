// The page API, defined in the page's own world before any page script runs. It talks to the
// relay in the shell's isolated world through DOM events; only that relay can reach the program.
(() => {
  if (window.__VELKO_SHELL__) return;
  const REQUEST = 'velko-shell:invoke';
  const REPLY = 'velko-shell:reply';
  const EVENT = 'velko-shell:event';
  const PART = 'velko-shell:part';
  // Long top-level strings go to the relay ahead of their call, each as an event whose detail is
  // the string alone: the engine copies such a detail into the relay's world at less cost than
  // a string inside an object.
  const BIG = 64 * 1024;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  window.addEventListener(REPLY, (e) => {
    const d = e.detail;
    if (!d || !pending.has(d.id)) return;
    const p = pending.get(d.id);
    pending.delete(d.id);
    if (!d.ok) {
      p.reject(d.value);
      return;
    }
    try {
      p.resolve(JSON.parse(d.value));
    } catch (err) {
      p.reject(String(err));
    }
  });

  window.addEventListener(EVENT, (e) => {
    const d = e.detail;
    if (!d) return;
    const set = listeners.get(d.event);
    if (!set) return;
    let payload;
    try {
      payload = JSON.parse(d.payload);
    } catch (err) {
      return;
    }
    for (const cb of Array.from(set.values())) {
      try {
        cb({ event: d.event, payload });
      } catch (err) {
        setTimeout(() => { throw err; });
      }
    }
  });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      const name = String(cmd);
      pending.set(id, { resolve, reject });
      let value = args === undefined ? {} : args;
      let parts;
      if (value && typeof value === 'object' && !Array.isArray(value) && Object.getPrototypeOf(value) === Object.prototype) {
        for (const key of Object.keys(value)) {
          const v = value[key];
          if (typeof v !== 'string' || v.length < BIG) continue;
          if (!parts) {
            parts = [];
            value = Object.assign({}, value);
          }
          parts.push(key);
          delete value[key];
          window.dispatchEvent(new CustomEvent(PART, { detail: v }));
        }
      }
      const detail = parts ? { id, cmd: name, args: value, parts } : { id, cmd: name, args: value };
      // The relay takes the request by cancelling the event; one it never saw (arguments that
      // cannot be copied into its world) would otherwise stay pending for ever.
      const taken = !window.dispatchEvent(new CustomEvent(REQUEST, { detail, cancelable: true }));
      if (!taken && pending.has(id)) {
        pending.delete(id);
        reject('invalid args `args` for command `' + name + '`: cannot be sent (a function, a symbol or nesting too deep)');
      }
    });
  }

  async function listen(event, handler) {
    const id = await invoke('shell.event.listen', { event: String(event) });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => unlisten(event, id);
  }

  async function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) set.delete(id);
    await invoke('shell.event.unlisten', { event: String(event), id });
  }

  const core = Object.freeze({ invoke });
  const event = Object.freeze({
    listen,
    emit: (name, payload) => invoke('shell.event.emit', { event: String(name), payload }),
    emitTo: (target, name, payload) =>
        invoke('shell.event.emit_to', { target: String(target), event: String(name), payload }),
  });
  const define = (name, value) =>
      Object.defineProperty(window, name, { value, writable: false, configurable: false });
  define('__VELKO_SHELL__', Object.freeze({ core, event }));
  define('__VELKO_SHELL_INTERNALS__', Object.freeze({ invoke }));
})();
