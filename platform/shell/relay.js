// The relay, injected only into the top frame's isolated world, the one world that can reach the
// program's message handler. Each call carries this frame's own address for the access check and
// this document's token, to which the program addresses its events.
(() => {
  const REQUEST = 'velko-shell:invoke';
  const REPLY = 'velko-shell:reply';
  const EVENT = 'velko-shell:event';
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

  window.addEventListener(REQUEST, (e) => {
    // The detail is a copy made for this world; it is null when the page's value cannot be
    // copied (a function, a symbol, nesting too deep). The request is then not taken, and the
    // page API sees that at once.
    const d = e.detail;
    if (!d || typeof d !== 'object') return;
    e.preventDefault();
    const id = d.id;
    let p;
    try {
      // The program reads these two as they are: well-formed and short.
      const cmd = String(d.cmd).toWellFormed();
      const msg = { cmd: cmd.length <= MAX_COMMAND ? cmd : '', href: location.href, doc: DOCUMENT, args: d.args };
      p = handler.postMessage(msg);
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
