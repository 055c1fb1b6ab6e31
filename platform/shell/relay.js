// The relay, injected only into the top frame's isolated world, the one world that can reach the
// program's message handler. Each call carries this frame's own address for the access check and
// this document's token, to which the program addresses its events.
(() => {
  const REQUEST = 'velko-shell:invoke';
  const REPLY = 'velko-shell:reply';
  const EVENT = 'velko-shell:event';
  const PART = 'velko-shell:part';
  const MAX_COMMAND = 256;
  const handler = window.webkit.messageHandlers.velkoShell;
  // Page scripts cannot read this world's variables: the token names this document alone.
  const DOCUMENT = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
  // Replies and events arrive as JSON text and stay text until the page API parses them: values
  // carried between processes or worlds do not keep the order of object members, and replies and
  // events are written in a fixed order.
  const answer = (id, ok, value) =>
      window.dispatchEvent(new CustomEvent(REPLY, { detail: { id, ok, value } }));
  const text = (err) => (err && err.message !== undefined ? String(err.message) : String(err));

  // The engine copies a message into the program element by element on the program's main
  // thread, holes of arrays and bytes of typed arrays included, before the program can look at
  // it. So arguments past the program's bounds (the same as its own, jsc_json.h; strings counted
  // in code units here) are not sent at all: the program answers the call from its command and
  // caller alone. A shared child counts each time it is reached. Gives the reason, or ''.
  const MAX_VALUES = 16 * 1024;
  const MAX_UNITS = 16 * 1024 * 1024;
  const MAX_DEPTH = 64;
  function oversized(root) {
    let values = 0;
    let units = 0;
    const stack = [root, 0];
    while (stack.length) {
      const depth = stack.pop();
      const v = stack.pop();
      if (depth > MAX_DEPTH) return 'nested too deeply';
      if (++values > MAX_VALUES) return 'too many values';
      if (typeof v === 'string') {
        units += v.length;
        if (units > MAX_UNITS) return 'too large';
        continue;
      }
      if (v === null || typeof v !== 'object' || v instanceof ArrayBuffer) continue;
      if (ArrayBuffer.isView(v)) {
        values += v.length || 0;
        if (values > MAX_VALUES) return 'too many values';
        continue;
      }
      const keys = Array.isArray(v) ? null : Object.keys(v);
      const count = keys ? keys.length : v.length;
      if (values + count > MAX_VALUES) return 'too many values';
      for (let i = 0; i < count; i++) {
        if (keys) units += keys[i].length;
        stack.push(keys ? v[keys[i]] : v[i], depth + 1);
      }
      if (units > MAX_UNITS) return 'too large';
    }
    return '';
  }

  // An ordinary call crosses as one string: "doc\nhref\n<units of cmd>\ncmd" followed by the
  // arguments' JSON text, so the program reads one engine value per call. Longer texts cross as
  // {h, a}, the arguments apart, so that the program decides on the header before it converts
  // them; long top-level strings of an application command cross apart again ({h, a, big: [name,
  // text, ...]}), as engine strings the program reads in place. Values JSON text cannot carry
  // (cycles, big integers) cross as values ({h, v}), as before.
  const SMALL = 4096;
  const BIG = 64 * 1024;
  function message(cmd, href, args) {
    const reason = oversized(args);
    // An address never holds a line break; the header could not be read back with one.
    if (href.includes('\n')) throw new Error('invalid command call');
    const original = args;
    const head = DOCUMENT + '\n' + href + '\n';
    if (reason) return { h: head + cmd, oversized: reason };
    let big = null;
    if (!cmd.startsWith('shell.') && args && typeof args === 'object' && !Array.isArray(args)) {
      for (const key of Object.keys(args)) {
        const v = args[key];
        if (typeof v !== 'string' || v.length < BIG) continue;
        if (!big) {
          big = [];
          args = Object.assign({}, args);
        }
        big.push(key, v);
        delete args[key];
      }
    }
    let text;
    try {
      text = JSON.stringify(args);
    } catch (err) {
      return { h: head + cmd, v: original };
    }
    if (text === undefined) text = 'null';
    // Escapes may make the text several times longer than the strings it holds.
    if (text.length > 2 * MAX_UNITS) return { h: head + cmd, oversized: 'too large' };
    if (big) return { h: head + cmd, a: text, big };
    if (text.length + cmd.length > SMALL) return { h: head + cmd, a: text };
    return head + cmd.length + '\n' + cmd + text;
  }

  // Long strings of the next call, sent ahead of it by the page API (at most a few are kept).
  let parts = [];
  window.addEventListener(PART, (e) => {
    if (typeof e.detail === 'string' && parts.length < 16) parts.push(e.detail);
  });

  window.addEventListener(REQUEST, (e) => {
    // The detail is a copy made for this world; it is null when the page's value cannot be
    // copied (a function, a symbol, nesting too deep). The request is then not taken, and the
    // page API sees that at once.
    const d = e.detail;
    const sent = parts;
    parts = [];
    if (!d || typeof d !== 'object') return;
    e.preventDefault();
    if (Array.isArray(d.parts) && d.args && typeof d.args === 'object') {
      d.parts.forEach((key, i) => {
        if (i < sent.length) d.args[String(key)] = sent[i];
      });
    }
    const id = d.id;
    let p;
    try {
      // The program reads the command as it is: well-formed and short.
      let cmd = String(d.cmd).toWellFormed();
      if (cmd.length > MAX_COMMAND) cmd = '';
      p = handler.postMessage(message(cmd, location.href, d.args));
    } catch (err) {
      answer(id, false, text(err));
      return;
    }
    Promise.resolve(p).then((v) => answer(id, true, typeof v === 'string' ? v : 'null'), (err) => answer(id, false, text(err)));
  });

  Object.defineProperty(window, '__velkoRelayEvent', {
    value: (doc, event, payloadJson) => {
      if (doc !== DOCUMENT) return;
      window.dispatchEvent(new CustomEvent(EVENT, { detail: { event, payload: payloadJson } }));
    },
  });
})();
