// Store install bridge for the store's desktop page: the page posts requests to its own window,
// the bridge downloads installers with the page's own credentials, streams them into the program
// in Base64 chunks, installs them and lists or launches installed programs. It answers with
// messages to its own window. Nothing here may ever throw into the page.
(() => {
  'use strict';
  const TRUSTED_DOMAIN = '@TRUSTED_DOMAIN@';
  const CHUNK_BYTES = 2 << 20;
  const BASE64_SLICE = 0x8000;
  const PROGRESS_INTERVAL_MS = 500;
  const SIZE_TOLERANCE = 4096;
  const DEFAULT_EXTENSION = '.exe';

  const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  // https, any labels, the trusted domain, then "/": so no port and no user information.
  const VELKO_ADDRESS =
      new RegExp('^https://(?:[a-z0-9-]+\\.)*' + escapeRegExp(TRUSTED_DOMAIN) + '/', 'i');

  const ignore = () => {};
  let targetOrigin = '';

  // Running jobs by key: { cancelled, controller }. Installs run one at a time (see runQueue), so
  // it holds at most one job; requests that wait for their turn are kept in `waiting`.
  const jobs = new Map();
  const waiting = [];
  let queueBusy = false;

  function hasShell() {
    return Boolean(window.__VELKO_SHELL__ || window.__VELKO_SHELL_INTERNALS__);
  }

  // Looked up at every call; a command's failure arrives as a rejection.
  function inv(cmd, args) {
    try {
      const api = window.__VELKO_SHELL__;
      if (api && api.core && typeof api.core.invoke === 'function') {
        return Promise.resolve(api.core.invoke(cmd, args || {}));
      }
      const internals = window.__VELKO_SHELL_INTERNALS__;
      if (internals && typeof internals.invoke === 'function') {
        return Promise.resolve(internals.invoke(cmd, args || {}));
      }
      return Promise.reject(new Error('no shell'));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // A command's error text arrives unchanged, whether it was rejected as an Error or as text.
  function failureText(err) {
    if (err !== null && typeof err === 'object' && typeof err.message === 'string') {
      return err.message;
    }
    return String(err);
  }

  function reply(data) {
    try {
      data.velkoDorvikReply = 1;
      window.postMessage(data, targetOrigin);
    } catch (e) {
      // Nobody to tell.
    }
  }

  function replyState(key, state, extra) {
    reply(Object.assign({ op: 'state', key, state }, extra));
  }

  // Last path segment before the first "?" (a fragment stays part of it), percent-decoded. A
  // malformed escape keeps the segment as written; the program's name check cleans it anyway.
  function fileName(address, key) {
    const beforeQuery = address.split('?')[0];
    const segment = beforeQuery.slice(beforeQuery.lastIndexOf('/') + 1);
    if (!segment) return String(key) + DEFAULT_EXTENSION;
    try {
      return decodeURIComponent(segment);
    } catch (e) {
      return segment;
    }
  }

  function joinPieces(pieces, length) {
    const out = new Uint8Array(length);
    let at = 0;
    for (const piece of pieces) {
      out.set(piece, at);
      at += piece.length;
    }
    return out;
  }

  // Uint8Array.prototype.toBase64, where the engine has it, gives the same text as btoa over a
  // binary string built in 32 KiB slices, and is far faster.
  function base64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_SLICE));
    }
    return btoa(binary);
  }

  async function download(job, req) {
    const { key, address, size, kind } = req;
    const init = { credentials: 'include' };
    if (job.controller) init.signal = job.controller.signal;
    const res = await fetch(address, init);
    if (res.status < 200 || res.status > 299 || !res.body) {
      throw new Error('download ' + res.status);
    }
    const announced = Number(res.headers.get('Content-Length'));
    const total = announced ? announced : size ? size : 0;
    let received = 0;
    let lastTime = Date.now();
    let lastBytes = 0;
    let buffer = [];
    let buffered = 0;

    // At most one chunk is in flight: the next piece is read only after the program has answered.
    const flush = async () => {
      if (!buffered) return;
      const bytes = joinPieces(buffer, buffered);
      buffer = [];
      buffered = 0;
      await inv('velko_dorvik_chunk', { data: base64(bytes) });
    };

    await inv('velko_dorvik_begin', { filename: req.name, total: total || null });
    const reader = res.body.getReader();
    job.reader = reader;
    for (;;) {
      const piece = await reader.read();
      if (job.cancelled) throw new Error('cancelled');
      if (piece.done) {
        await flush();
        break;
      }
      buffer.push(piece.value);
      buffered += piece.value.length;
      received += piece.value.length;
      const now = Date.now();
      if (now - lastTime >= PROGRESS_INTERVAL_MS) {
        const rate = ((received - lastBytes) * 1000) / (now - lastTime);
        reply({ op: 'progress', key, received, total, rate });
        lastTime = now;
        lastBytes = received;
      }
      if (buffered >= CHUNK_BYTES) await flush();
    }

    reply({ op: 'progress', key, received, total: total || received, rate: 0 });
    replyState(key, 'verifying');
    if (size && Math.abs(received - size) > SIZE_TOLERANCE) {
      throw new Error('size differs from the catalogue');
    }
    replyState(key, 'installing');
    return inv('velko_dorvik_install', { kind: kind ? kind : null });
  }

  async function runJob(req) {
    const key = req.key;
    const job = { cancelled: false, controller: null, reader: null };
    try {
      if (typeof AbortController === 'function') job.controller = new AbortController();
    } catch (e) {
      job.controller = null;
    }
    jobs.set(key, job);
    req.name = fileName(req.address, key);
    replyState(key, 'downloading');

    let result;
    try {
      result = await download(job, req);
    } catch (err) {
      const wasCancelled = job.cancelled;
      if (jobs.get(key) === job) jobs.delete(key);
      try {
        if (job.reader) job.reader.cancel().catch(ignore);
      } catch (e) {
        // The stream is already closed or errored.
      }
      // Awaited, so that the program's store download is gone before the next job begins its own.
      await inv('velko_dorvik_cancel', {}).catch(ignore);
      replyState(key, wasCancelled ? 'cancelled' : 'failed', { reason: failureText(err) });
      return;
    }

    if (jobs.get(key) === job) jobs.delete(key);
    if (result && result.exit === 0) {
      replyState(key, 'installed', { path: result.path ? result.path : '' });
    } else {
      const exit = result !== null && result !== undefined && result.exit !== undefined ?
          result.exit :
          '?';
      replyState(key, 'failed', { reason: 'installer exit ' + exit });
    }
  }

  // The program holds one store download at a time, so install requests run one after another:
  // a waiting request replies "downloading" only when its turn comes.
  function runQueue() {
    if (queueBusy) return;
    const req = waiting.shift();
    if (!req) return;
    queueBusy = true;
    runJob(req).catch(ignore).then(() => {
      queueBusy = false;
      runQueue();
    });
  }

  function install(d) {
    const key = d.key;
    // A missing url must not turn into the relative address "undefined" on the store's host.
    let address = String(d.url);
    try {
      if (typeof d.url === 'string') address = new URL(d.url, window.location.href).href;
    } catch (e) {
      // Unresolvable: checked as it came.
    }
    if (!VELKO_ADDRESS.test(address)) {
      replyState(key, 'failed', { reason: 'not a Velko address' });
      return;
    }
    waiting.push({ key, address, size: d.size, kind: d.kind });
    runQueue();
  }

  function cancel(key) {
    const job = jobs.get(key);
    if (job) {
      job.cancelled = true;
      try {
        if (job.controller) job.controller.abort();
      } catch (e) {
        // The job still stops at its next read.
      }
    }
    // A request still waiting for its turn never starts.
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (waiting[i].key === key) {
        waiting.splice(i, 1);
        replyState(key, 'cancelled', { reason: 'cancelled' });
      }
    }
  }

  function handle(d) {
    switch (d.op) {
      case 'hello':
        reply({ op: 'hello', ok: true });
        break;
      case 'installed': {
        const id = d.id;
        inv('velko_dorvik_installed', {}).then(
            (apps) => reply({ op: 'installed', id, apps: apps || [] }),
            () => reply({ op: 'installed', id, apps: [] }));
        break;
      }
      case 'launch': {
        const id = d.id;
        const path = d.path === undefined || d.path === null ? '' : String(d.path);
        inv('velko_dorvik_launch', { path }).then(
            () => reply({ op: 'launched', id }),
            (err) => reply({ op: 'launched', id, error: failureText(err) }));
        break;
      }
      case 'cancel':
        cancel(d.key);
        break;
      case 'install':
        install(d);
        break;
      default:
        break;
    }
  }

  function onMessage(event) {
    try {
      if (event.source !== window) return;
      const d = event.data;
      if (!d || d.velkoDorvik !== 1) return;
      handle(d);
    } catch (e) {
      // Not a request we can answer.
    }
  }

  try {
    if (!/^\/app\/dorvik-desktop(?:\/|$)/.test(window.location.pathname)) return;
    if (!hasShell()) return;
    targetOrigin = window.location.origin;
    window.addEventListener('message', onMessage);
    reply({ op: 'hello', ok: true });
  } catch (e) {
    // No bridge on this page.
  }
})();
