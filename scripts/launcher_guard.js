// Launcher guard: the root of the panel host is the platform's launcher, and pages hosted there
// sometimes send the window to it. When a package window lands on the launcher's entry page (or
// arrives from it), go back to the package's start address. A bounce counter stops any loop.
(() => {
  'use strict';
  try {
    if (window.__VK_SCOPE_GUARD__) return;
    window.__VK_SCOPE_GUARD__ = true;
  } catch (e) {
    return;
  }

  // A page whose query holds one of these leads back to the panel by itself (sign-in, hand-off).
  const KEEP_PARAMS =
      ['auth', 'next', 'redirect', 'share', 'velko_sso', 'signin', 'login', 'ticket'];
  const LAUNCHER_ENTRY_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
  const OWN_PANEL = /^\/app\/[^/]+/;
  const BOUNCE_KEY = 'velko.scope.bounce';
  const BOUNCE_WINDOW_MS = 15000;
  const MAX_STORED_BOUNCES = 3;
  const MAX_QUERY_BOUNCES = 2;

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
  }

  function parse(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  // Opaque origins ("null") are never the same as anything.
  function sameOrigin(a, b) {
    return a.origin !== 'null' && a.origin === b.origin;
  }

  // The address to go back to, or '' to leave the page alone. Pure: no state, no I/O.
  function scopeTarget(start, here, referrer) {
    try {
      const s = parse(start);
      const h = parse(here);
      if (!s || !h || !sameOrigin(s, h)) return '';
      const panel = OWN_PANEL.exec(s.pathname);
      if (!panel) return '';
      const own = panel[0];
      if (own === '/app/browser') return '';  // a browser panel may open anything
      if (h.pathname === own || h.pathname.startsWith(own + '/')) return '';
      for (const name of KEEP_PARAMS) {
        if (h.searchParams.has(name)) return '';
      }
      if (isLauncherEntry(h.pathname)) return s.href;
      if (referrer) {
        const r = parse(referrer);
        if (r && sameOrigin(r, s) && isLauncherEntry(r.pathname)) return s.href;
      }
      return '';
    } catch (e) {
      return '';
    }
  }

  try {
    window.__vkScopeTarget = scopeTarget;
  } catch (e) {
    // Export only; the guard works without it.
  }

  // Bounces made so far within the window; throws when session storage or its record is unusable.
  function storedBounces(now) {
    const raw = window.sessionStorage.getItem(BOUNCE_KEY);
    if (!raw) return 0;
    const rec = JSON.parse(raw);
    if (rec && typeof rec === 'object' && typeof rec.t === 'number' &&
        now - rec.t < BOUNCE_WINDOW_MS && typeof rec.n === 'number') {
      return rec.n | 0;
    }
    return 0;
  }

  // Sets vkb on target, leaving its other query parameters exactly as written.
  function withBounceCount(target, count) {
    const u = new URL(target);
    const parts = u.search.length > 1 ? u.search.slice(1).split('&') : [];
    const out = [];
    let replaced = false;
    for (const part of parts) {
      if (part.split('=')[0] !== 'vkb') {
        out.push(part);
      } else if (!replaced) {
        out.push('vkb=' + count);
        replaced = true;
      }
    }
    if (!replaced) out.push('vkb=' + count);
    u.search = '?' + out.join('&');
    return u.href;
  }

  // Without session storage the count travels in the address itself.
  function bounceByQuery(target, here) {
    try {
      const m = /[?&]vkb=(\d*)/.exec(here);
      const seen = m && m[1] ? parseInt(m[1], 10) : 0;
      if (seen >= MAX_QUERY_BOUNCES) return;
      window.location.replace(withBounceCount(target, seen + 1));
    } catch (e) {
      // Leave the page alone.
    }
  }

  function guard() {
    if (window.self !== window.top) return;
    const start = window.__VK_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    const here = String(window.location.href);
    let referrer = '';
    try {
      referrer = String(document.referrer || '');
    } catch (e) {
      referrer = '';
    }
    const target = scopeTarget(start, here, referrer);
    if (!target) return;

    const now = Date.now();
    try {
      const n = storedBounces(now);
      if (n >= MAX_STORED_BOUNCES) return;
      window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
    } catch (e) {
      bounceByQuery(target, here);
      return;
    }
    // replace() so that the bounced-from page leaves no history entry.
    window.location.replace(target);
  }

  try {
    guard();
  } catch (e) {
    // Never block or break the page's loading.
  }
})();
