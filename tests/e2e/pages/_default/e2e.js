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
  return { params, early, call, report };
})();
