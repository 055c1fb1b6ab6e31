// Desktop bridge: answers the panel's speech messages ("velko.tts.*", posted to the parent frame,
// which for a top-level desktop window is the window itself) with the shell's speech commands, and
// marks the page as running in the desktop shell. Nothing here may ever throw into the page.
(() => {
  'use strict';
  try {
    if (window.__VELKO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__VELKO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VELKO_DESKTOP__ = true;
  } catch (e) {
    return;
  }

  const TRUSTED_DOMAIN = '@TRUSTED_DOMAIN@'.toLowerCase();
  const MAX_TEXT = 400;
  const PREFIX = 'velko.tts.';

  // Asked at most once per page load; a pending probe counts as "unavailable".
  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  const ignore = () => {};

  // The page API is looked up at every call: it may be absent, or appear later.
  function invoke(cmd, args) {
    try {
      const api = window.__VELKO_SHELL__;
      const core = api && api.core;
      if (!core || typeof core.invoke !== 'function') return undefined;
      const reply = core.invoke(cmd, args);
      return reply && typeof reply.then === 'function' ? reply : undefined;
    } catch (e) {
      return undefined;
    }
  }

  // Fire and forget, but never leave a rejection unhandled in the page.
  function send(cmd, args) {
    const reply = invoke(cmd, args);
    if (reply) Promise.resolve(reply).catch(ignore);
  }

  function isTrustedOrigin(origin) {
    try {
      if (origin === window.location.origin) return true;
      const host = new URL(origin).hostname;
      return host === TRUSTED_DOMAIN || host.endsWith('.' + TRUSTED_DOMAIN) ||
          host === 'localhost' || host === '127.0.0.1';
    } catch (e) {
      return false;
    }
  }

  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    const reply = invoke('tts_available', {});
    if (!reply) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(reply).then(
        (value) => (nativeTtsAvailable = Boolean(value)), () => (nativeTtsAvailable = false));
  }

  function speak(data) {
    const text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
    if (!text) return;
    const lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
    const rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
    probeNativeTts()
        .then((ok) => {
          if (ok) send('tts_speak', { text, lang, rate });
        })
        .catch(ignore);
  }

  function pong(event) {
    const origin = event.origin;
    const target = event.source || window;
    probeNativeTts()
        .then((ok) => {
          if (!ok) return;
          try {
            target.postMessage({ type: 'velko.tts.pong' }, origin === 'null' ? '*' : origin);
          } catch (e) {
            // The sender may be gone or refuse the origin; silence is the answer then.
          }
        })
        .catch(ignore);
  }

  function onMessage(event) {
    try {
      const data = event.data;
      if (!data || typeof data.type !== 'string' || !data.type.startsWith(PREFIX)) return;
      if (!isTrustedOrigin(event.origin)) return;
      switch (data.type) {
        case 'velko.tts.speak':
          speak(data);
          break;
        case 'velko.tts.stop':
          if (nativeTtsAvailable) send('tts_stop', {});
          break;
        case 'velko.tts.ping':
          pong(event);
          break;
        default:
          break;
      }
    } catch (e) {
      // A malformed message is simply not ours.
    }
  }

  try {
    window.addEventListener('message', onMessage);
  } catch (e) {
    // Without a listener the page keeps its own speech output.
  }
})();
