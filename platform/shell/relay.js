// The relay, injected only into the top frame's isolated world, the one world that can reach the
// program's message handler. Each call carries this frame's own address for the access check.
(() => {
  const REQUEST = 'velko-shell:invoke';
  const REPLY = 'velko-shell:reply';
  const EVENT = 'velko-shell:event';
  const handler = window.webkit.messageHandlers.velkoShell;
  // Replies and events arrive as JSON text and stay text until the page API parses them: values
  // carried between processes or worlds do not keep the order of object members, and replies and
  // events are written in a fixed order.
  const answer = (id, ok, value) =>
      window.dispatchEvent(new CustomEvent(REPLY, { detail: { id, ok, value } }));
  const text = (err) => (err && err.message !== undefined ? String(err.message) : String(err));

  window.addEventListener(REQUEST, (e) => {
    const d = e.detail;
    if (!d || typeof d !== 'object') return;
    const id = d.id;
    let p;
    try {
      const msg = { cmd: String(d.cmd), href: location.href };
      if (typeof d.binary === 'string') msg.binary = d.binary;
      else msg.args = d.args;
      p = handler.postMessage(msg);
    } catch (err) {
      answer(id, false, text(err));
      return;
    }
    Promise.resolve(p).then((v) => answer(id, true, typeof v === 'string' ? v : 'null'), (err) => answer(id, false, text(err)));
  });

  Object.defineProperty(window, '__velkoRelayEvent', {
    value: (event, payloadJson) =>
        window.dispatchEvent(new CustomEvent(EVENT, { detail: { event, payload: payloadJson } })),
  });
})();
