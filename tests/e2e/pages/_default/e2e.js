// Shared helpers of the end-to-end pages: call a command and record how it settled, and report
// results to the test panel, which the test driver reads back.
window.e2e = (() => {
  const params = new URLSearchParams(location.search);
  const early = {
    panelUrl: window.__VK_PANEL_URL,
    bootLang: window.__VK_BOOT_LANG,
    hasShell: typeof window.__VELKO_SHELL__ === 'object',
    desktop: window.__VELKO_DESKTOP__ === true,
  };
  async function call(cmd, args) {
    const api = window.__VELKO_SHELL__;
    if (!api) return { err: 'no shell' };
    try {
      return { ok: await api.core.invoke(cmd, args) };
    } catch (e) {
      return { err: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) };
    }
  }
  async function report(name, data) {
    const body = JSON.stringify({ name, href: location.href, data });
    for (let i = 0; i < 20; i++) {
      try {
        const r = await fetch('/__report', { method: 'POST', body, headers: { 'Content-Type': 'application/json' } });
        if (r.ok) return;
      } catch (e) { /* retry */ }
      await new Promise((res) => setTimeout(res, 100));
    }
  }
  const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
  // Waits until pred() holds, polling every 20 ms; false when ms passed first.
  async function until(pred, ms = 10000) {
    const end = Date.now() + ms;
    while (!pred()) {
      if (Date.now() > end) return false;
      await sleep(20);
    }
    return true;
  }
  // Runs the page's scenario t and reports what it gave (or how it failed) under the name t.
  async function run(scenarios, t, status) {
    const fn = scenarios[t];
    let data;
    try { data = fn ? await fn() : { error: 'unknown scenario ' + t }; }
    catch (e) { data = { error: String((e && e.stack) || e) }; }
    const el = document.getElementById('status');
    if (el) el.textContent = status || 'done: ' + t;
    await report(t, data);
  }
  return { params, early, call, report, sleep, until, run };
})();
