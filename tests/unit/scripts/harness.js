// A small fake page for running the page scripts in a vm context: location, session storage,
// message listeners, a recording shell API, a fake fetch with a hand-fed body stream and a
// clock that only moves when a test moves it.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const TRUSTED_DOMAIN = process.env.VELKO_TRUSTED_DOMAIN || 'velko.test';
const SCRIPT_DIR = process.env.VELKO_SCRIPTS_DIR || '';
const SECTIONS = ['desktop_bridge.js', 'launcher_guard.js', 'store_bridge.js'];

// The generated sections when the build says where they are, else the sources with the domain
// filled in the same way the build does.
function section(name) {
  if (SCRIPT_DIR) return fs.readFileSync(path.join(SCRIPT_DIR, name), 'utf8');
  const source = fs.readFileSync(path.join(__dirname, '../../../scripts', name), 'utf8');
  return source.split('@TRUSTED_DOMAIN@').join(TRUSTED_DOMAIN);
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise reaction run (the fakes never use timers).
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
}

// The shell's page API: every call is recorded; a handler's return value is the reply, a thrown
// Error or a returned rejected promise is the command's failure. Unknown commands fail.
function fakeShell(handlers = {}) {
  const calls = [];
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: structuredClone(args) });
    const handler = handlers[cmd];
    if (!handler) return Promise.reject(new Error('unknown command ' + cmd));
    try {
      return Promise.resolve(handler(args));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  return { calls, invoke, api: { core: { invoke } }, internals: { invoke } };
}

// A response body read through getReader(); the test pushes pieces and ends it.
class FakeStream {
  constructor() {
    this.items = [];
    this.waiters = [];
    this.reads = 0;
    this.error = null;
    this.cancelled = false;
    this.onRead = null;
  }
  push(bytes) {
    this.offer({ done: false, value: bytes });
  }
  end() {
    this.offer({ done: true, value: undefined });
  }
  fail(err) {
    this.error = err;
    for (const w of this.waiters.splice(0)) w.reject(err);
  }
  offer(item) {
    const waiter = this.waiters.shift();
    if (waiter) {
      waiter.resolve(item);
    } else {
      this.items.push(item);
    }
  }
  getReader() {
    return {
      read: () => {
        this.reads++;
        if (this.onRead) this.onRead(this.reads);
        if (this.error) return Promise.reject(this.error);
        if (this.items.length) return Promise.resolve(this.items.shift());
        return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
      },
      cancel: () => {
        this.cancelled = true;
        return Promise.resolve();
      },
    };
  }
}

function response({ status = 200, headers = {}, body = new FakeStream() } = {}) {
  const lower = new Map(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), String(v)]));
  return { status, body, headers: { get: (name) => lower.get(name.toLowerCase()) ?? null } };
}

function abortError() {
  return new DOMException('The operation was aborted.', 'AbortError');
}

// One page load. Options: href, referrer, top (false: a frame), storage (a MemoryStorage, or
// 'throws' when the page may not use it), shell / internals (page API objects), abortController
// (false: a page without it), fetch (url, init) -> response, globals (set before the scripts).
function loadPage(opts = {}) {
  const url = new URL(opts.href || 'https://panel.' + TRUSTED_DOMAIN + '/app/palvero');
  const listeners = [];
  const posted = [];
  const navigations = [];
  const fetches = [];
  const clock = opts.clock || { now: 1_700_000_000_000 };

  const win = {
    URL,
    btoa,
    console,
    location: {
      href: url.href,
      origin: url.origin,
      pathname: url.pathname,
      replace: (to) => navigations.push(String(to)),
    },
    document: { referrer: opts.referrer || '' },
    addEventListener: (type, fn) => {
      if (type === 'message') listeners.push(fn);
    },
    // Cloned as a real window would: a reply that cannot be cloned fails here too.
    postMessage: (data, targetOrigin) => posted.push({ data: structuredClone(data), targetOrigin }),
  };
  win.window = win;
  win.self = win;
  win.top = opts.top === false ? {} : win;
  if (opts.storage === 'throws') {
    Object.defineProperty(win, 'sessionStorage', {
      get() {
        throw new DOMException('The operation is insecure.', 'SecurityError');
      },
    });
  } else {
    win.sessionStorage = opts.storage || new MemoryStorage();
  }
  if (opts.shell) win.__VELKO_SHELL__ = opts.shell;
  if (opts.internals) win.__VELKO_SHELL_INTERNALS__ = opts.internals;
  if (opts.abortController !== false) win.AbortController = AbortController;
  if (opts.fetch) {
    win.fetch = (address, init) => {
      fetches.push({ url: address, init });
      try {
        const res = opts.fetch(address, init);
        if (init && init.signal && res && res.body instanceof FakeStream) {
          init.signal.addEventListener('abort', () => res.body.fail(abortError()));
        }
        return Promise.resolve(res);
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
  Object.assign(win, opts.globals || {});
  win.__clock = clock;

  const context = vm.createContext(win);
  vm.runInContext('Date.now = () => __clock.now;', context);
  // Inside the context `window` is the context's global, not `win`: messages from the own
  // window must name that object as their source.
  const global = vm.runInContext('this', context);

  const page = {
    win,
    global,
    context,
    clock,
    listeners,
    posted,
    navigations,
    fetches,
    run(source) {
      vm.runInContext(source, context);
      return page;
    },
    runSections(...names) {
      for (const name of names) page.run(section(name));
      return page;
    },
    // A message event as the page's window would deliver it.
    dispatch(data, { origin = url.origin, source = global } = {}) {
      for (const fn of listeners.slice()) fn({ data, origin, source });
    },
    // What the store bridge replied, without its marker.
    replies() {
      return posted.filter((p) => p.data && p.data.velkoDorvikReply === 1).map((p) => {
        const { velkoDorvikReply, ...rest } = p.data;
        return rest;
      });
    },
  };
  return page;
}

// A window that sent a message and records what is posted back to it.
function otherWindow() {
  const posted = [];
  return {
    posted,
    postMessage: (data, targetOrigin) => posted.push({ data: structuredClone(data), targetOrigin }),
  };
}

module.exports = {
  TRUSTED_DOMAIN,
  SECTIONS,
  section,
  deferred,
  settle,
  MemoryStorage,
  FakeStream,
  fakeShell,
  response,
  loadPage,
  otherWindow,
};
