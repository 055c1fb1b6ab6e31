// The benchmark workloads, one page for all programs: in the application it calls commands
// through the page API, in the floor window (no page API) it posts raw messages to that window's
// "velkoFloor" handler, directly or, in its relay form, through the page side of its relay. Query: b = paint | idle | rtt | upload, run = an id echoed in the report,
// n = round trips, mib = upload size, chunk = upload chunk bytes. Every result goes to the test
// panel's /__report as {name: "bench", href, data}. work.html is this page served cross-origin
// isolated, where performance.now() steps by 20 us instead of 1 ms.
(() => {
  'use strict';
  const params = new URLSearchParams(location.search);
  const shell = window.__VELKO_SHELL__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const relay = !shell && window.__VELKO_FLOOR_RELAY__;
  const direct = !shell && !relay && handlers && handlers.velkoFloor;
  const floor = relay ? { postMessage: (message) => relay.post(message) } : direct;
  const env = shell ? 'app' : relay ? 'relay' : floor ? 'floor' : 'none';
  const MIB = 1 << 20;
  const status = (text) => {
    const el = document.getElementById('status');
    if (el) el.textContent = text;
  };
  const wall = (t) => performance.timeOrigin + t;

  async function report(data) {
    const body = JSON.stringify({ name: 'bench', href: location.href,
      data: Object.assign({ env, run: params.get('run') || '', b: params.get('b') || '' }, data) });
    for (let i = 0; i < 50; i++) {
      try {
        const r = await fetch('/__report', { method: 'POST', body,
          headers: { 'Content-Type': 'application/json' } });
        if (r.ok) return;
      } catch (e) { /* retried */ }
      await new Promise((res) => setTimeout(res, 100));
    }
  }

  function invoke(cmd, args) {
    if (shell) return shell.core.invoke(cmd, args);
    return Promise.reject(new Error('no page API'));
  }

  function stats(values) {
    const s = Array.from(values).sort((a, b) => a - b);
    if (!s.length) return null;
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    let sum = 0;
    for (const v of s) sum += v;
    return { n: s.length, min: s[0], median: at(0.5), p90: at(0.9), p99: at(0.99),
      max: s[s.length - 1], mean: sum / s.length };
  }

  // The smallest step between two different timer readings seen: 1 ms in a normal page.
  function timerStep() {
    let step = Infinity;
    let last = performance.now();
    for (let i = 0; i < 200000 && step > 0.001; i++) {
      const t = performance.now();
      if (t !== last) {
        step = Math.min(step, t - last);
        last = t;
      }
    }
    return step;
  }

  function firstContentfulPaint(limitMs) {
    const pick = (list) => list.find((e) => e.name === 'first-contentful-paint');
    return new Promise((resolve) => {
      const now = pick(performance.getEntriesByType('paint'));
      if (now) return resolve(now);
      try {
        const obs = new PerformanceObserver((list) => {
          const e = pick(list.getEntries());
          if (e) {
            obs.disconnect();
            resolve(e);
          }
        });
        obs.observe({ type: 'paint', buffered: true });
      } catch (e) { /* polled below */ }
      const deadline = performance.now() + limitMs;
      const poll = () => {
        const e = pick(performance.getEntriesByType('paint'));
        if (e) return resolve(e);
        if (performance.now() > deadline) return resolve(null);
        setTimeout(poll, 20);
      };
      poll();
    });
  }

  async function paint() {
    const scriptAt = performance.now();
    const fcp = await firstContentfulPaint(15000);
    const nav = performance.getEntriesByType('navigation')[0];
    const first = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
    const out = { timeOrigin: performance.timeOrigin, scriptWall: wall(scriptAt) };
    if (fcp) {
      out.fcp = fcp.startTime;
      out.fcpWall = wall(fcp.startTime);
    }
    if (first) out.firstPaint = first.startTime;
    if (nav) {
      out.nav = {};
      for (const k of ['fetchStart', 'connectStart', 'secureConnectionStart', 'requestStart',
        'responseStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventEnd']) {
        out.nav[k] = nav[k];
      }
    }
    status(fcp ? 'painted' : 'no paint timing');
    return out;
  }

  async function roundTrips() {
    const n = Number(params.get('n')) || 10000;
    const call = shell ? () => shell.core.invoke('tts_available', {})
        : relay ? () => floor.postMessage({ op: 'ping' }) : () => floor.postMessage('ping');
    const first = await call();  // the application decides its answer once, on the first call
    for (let i = 0; i < 200; i++) await call();
    const samples = new Float64Array(n);
    const batch = 100;
    const batches = [];
    const begin = performance.now();
    let batchStart = begin;
    for (let i = 0; i < n; i++) {
      const a = performance.now();
      await call();
      const b = performance.now();
      samples[i] = b - a;
      if ((i + 1) % batch === 0) {
        batches.push((b - batchStart) / batch);
        batchStart = b;
      }
    }
    const totalMs = performance.now() - begin;
    return { first, n, totalMs, isolated: self.crossOriginIsolated === true, timerStepMs: timerStep(),
      perCallMs: stats(samples), batchMeanMs: stats(batches) };
  }

  // The store bridge's encoding: toBase64 where the engine has it, else btoa over 32 KiB slices.
  function base64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  async function upload() {
    const total = Math.round((Number(params.get('mib')) || 256) * MIB);
    const size = Number(params.get('chunk')) || 2 * MIB;
    const bytes = new Uint8Array(size);
    let x = 0x9e3779b9;
    for (let i = 0; i < size; i++) {
      x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
      bytes[i] = x & 0xff;
    }
    const send = shell ? (text) => invoke('velko_dorvik_chunk', { data: text })
        : (text) => floor.postMessage({ op: 'chunk', data: text });

    // Frame gaps in the page while the upload runs.
    let running = true;
    let lastFrame = 0;
    let longestFrameGap = 0;
    const frame = (t) => {
      if (lastFrame) longestFrameGap = Math.max(longestFrameGap, t - lastFrame);
      lastFrame = t;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);

    if (shell) await invoke('velko_dorvik_begin', { filename: 'bench-upload.AppImage', total });
    else await floor.postMessage({ op: 'begin' });
    const chunks = [];
    let sent = 0;
    let answer = null;
    const begin = performance.now();
    for (let i = 0; sent < total; i++) {
      const len = Math.min(size, total - sent);
      bytes[0] = i & 0xff;
      const a = performance.now();
      const text = base64(len === size ? bytes : bytes.subarray(0, len));
      const b = performance.now();
      answer = await send(text);
      const c = performance.now();
      sent += len;
      chunks.push([wall(a), b - a, c - b, sent]);
      if ((i & 15) === 0) status('upload ' + Math.round(sent / MIB) + ' MiB');
    }
    const ms = performance.now() - begin;
    running = false;
    if (shell) await invoke('velko_dorvik_cancel', {});
    status('upload done');
    return { bytes: total, chunkBytes: size, ms, mbps: total / 1e6 / (ms / 1000),
      lastAnswer: answer, toBase64: typeof bytes.toBase64 === 'function',
      startWall: wall(begin), endWall: wall(begin + ms), longestFrameGapMs: longestFrameGap,
      encodeMs: stats(chunks.map((c) => c[1])), callMs: stats(chunks.map((c) => c[2])), chunks };
  }

  const workloads = { paint, idle: paint, rtt: roundTrips, upload };

  (async () => {
    const b = params.get('b') || 'paint';
    const work = workloads[b];
    if (!work) return report({ error: 'unknown workload ' + b });
    if (env === 'none' && b !== 'paint' && b !== 'idle') return report({ error: 'no bridge' });
    status('running ' + b);
    try {
      const data = await work();
      await report(data);
      if (b !== 'paint' && b !== 'idle') status(b + ' done');
    } catch (e) {
      await report({ error: String(e && e.message !== undefined ? e.message : e) });
    }
  })();
})();
