// Helpers of the window, access and remote-desktop test pages, on top of /e2e.js: read the
// calling window's state, wait for conditions, and wait for the test driver's go-ahead.
window.vk = (() => {
  const { sleep } = e2e;

  // Polls fn until pred holds for its value; gives {met, value} with the last value seen, so the
  // driver asserts on what the window really showed.
  async function until(fn, pred, timeout = 20000) {
    const end = Date.now() + timeout;
    let value = await fn();
    while (!pred(value) && Date.now() < end) {
      await sleep(100);
      value = await fn();
    }
    return { met: pred(value), value };
  }

  async function state() {
    const size = await e2e.call('shell.window.inner_size', {});
    const maximized = await e2e.call('shell.window.is_maximized', {});
    const fullscreen = await e2e.call('shell.window.is_fullscreen', {});
    return {
      size: size.ok || size, maximized: maximized.ok, fullscreen: fullscreen.ok,
      viewport: [window.innerWidth, window.innerHeight],
    };
  }

  const waitState = (pred, timeout) => until(state, pred, timeout);

  async function labels() {
    const r = await e2e.call('shell.window.list', {});
    return r.ok || r;
  }

  const waitLabels = (pred, timeout) => until(labels, (l) => Array.isArray(l) && pred(l), timeout);

  // The driver answers GET /e2e-step/<name> with a number once it lets the page go on.
  async function step(name, n, timeout = 60000) {
    const r = await until(async () => {
      try {
        const res = await fetch('/e2e-step/' + name + '?' + Date.now(), { cache: 'no-store' });
        return res.ok ? await res.json() : 0;
      } catch (e) {
        return 0;
      }
    }, (v) => typeof v === 'number' && v >= n, timeout);
    return r.met;
  }

  // Event listening through the page API; {ok: true} once registered, or the refusal text.
  async function listen(event, onEvent) {
    const api = window.__VELKO_SHELL__;
    if (!api) return { err: 'no shell' };
    try {
      await api.event.listen(event, onEvent || (() => {}));
      return { ok: true };
    } catch (e) {
      return { err: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) };
    }
  }

  return { sleep, until, state, waitState, labels, waitLabels, step, listen };
})();
