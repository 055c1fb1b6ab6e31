'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const h = require('./harness');

const { TRUSTED_DOMAIN, deferred, settle, fakeShell, FakeStream, response, loadPage } = h;

const STORE_HOST = 'https://store.' + TRUSTED_DOMAIN;
const STORE = STORE_HOST + '/app/dorvik-desktop';
const DL = 'https://dl.' + TRUSTED_DOMAIN + '/files/';
const MiB = 1 << 20;
const CHUNK = 2 * MiB;

// Store commands that behave like the program's: chunks are decoded and counted.
function storeHandlers(overrides = {}) {
  const received = [];
  const handlers = {
    velko_dorvik_begin: (a) => '/tmp/velko-dorvik/' + a.filename,
    velko_dorvik_chunk: (a) => {
      received.push(Buffer.from(a.data, 'base64'));
      return Buffer.concat(received).length;
    },
    velko_dorvik_install: () => ({ exit: 0, path: '/home/u/Applications/app.AppImage' }),
    velko_dorvik_cancel: () => null,
    velko_dorvik_installed: () => [{ key: 'a', location: '/x', name: 'a', version: '' }],
    velko_dorvik_launch: () => null,
    ...overrides,
  };
  return { handlers, received };
}

// A store page whose fetch answers from `routes` (url -> response); unknown addresses get 404.
function storePage({ href = STORE, overrides, routes = {}, shellKind = 'api', ...rest } = {}) {
  const store = storeHandlers(overrides);
  const shell = fakeShell(store.handlers);
  const page = loadPage({
    href,
    shell: shellKind === 'api' ? shell.api : undefined,
    internals: shellKind === 'internals' ? shell.internals : undefined,
    fetch: (url) => (routes[url] ? routes[url]() : response({ status: 404 })),
    ...rest,
  }).runSections('store_bridge.js');
  page.posted.length = 0;  // the greeting
  const request = (data) => page.dispatch({ velkoDorvik: 1, ...data });
  const cmds = () => shell.calls.map((c) => c.cmd);
  const args = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { page, shell, store, request, cmds, args };
}

function pattern(length, seed = 7) {
  const bytes = Buffer.alloc(length);
  let x = seed;
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

// A body that yields `data` in pieces of `piece` bytes, ended.
function bodyOf(data, piece = 64 * 1024) {
  const stream = new FakeStream();
  for (let at = 0; at < data.length; at += piece) {
    stream.push(new Uint8Array(data.subarray(at, at + piece)));
  }
  stream.end();
  return stream;
}

// A route that serves `data` with the given headers.
const serving = (data, headers = {}, piece = undefined) => () =>
  response({ headers, body: bodyOf(data, piece) });
const states = (page) => page.replies().filter((r) => r.op === 'state');
const lastState = (page) => states(page).at(-1);
const state = (key, name, extra = {}) => ({ op: 'state', key, state: name, ...extra });

test('the bridge starts only on the store page, and greets it', () => {
  const cases = [
    [STORE, true],
    [STORE + '/', true],
    [STORE + '/apps/7?x=1', true],
    ['http://localhost:8080/app/dorvik-desktop', true],
    [STORE + 'x', false],
    [STORE_HOST + '/app/dorvik', false],
    [STORE_HOST + '/dorvik-desktop', false],
    [STORE_HOST + '/app/Dorvik-Desktop', false],
    [STORE_HOST + '/x/app/dorvik-desktop', false],
  ];
  const shell = fakeShell();
  for (const [href, active] of cases) {
    const page = loadPage({ href, shell: shell.api }).runSections('store_bridge.js');
    assert.equal(page.listeners.length, active ? 1 : 0, href);
    const hello = {
      data: { op: 'hello', ok: true, velkoDorvikReply: 1 },
      targetOrigin: new URL(href).origin,
    };
    assert.deepEqual(page.posted, active ? [hello] : [], href);
  }
  const noShell = loadPage({ href: STORE }).runSections('store_bridge.js');
  assert.equal(noShell.listeners.length, 0);
  assert.deepEqual(noShell.posted, []);
});

test('only requests from the own window with velkoDorvik the number 1 are answered', () => {
  const { page } = storePage();
  const stranger = h.otherWindow();
  page.dispatch({ velkoDorvik: 1, op: 'hello' }, { source: stranger });
  page.dispatch({ velkoDorvik: 1, op: 'hello' }, { source: null });
  const ignored = [
    null, 0, 'hello', { op: 'hello' }, { velkoDorvik: '1', op: 'hello' },
    { velkoDorvik: true, op: 'hello' }, { velkoDorvik: 1, op: 'unknown' },
    { velkoDorvikReply: 1, op: 'hello' },
  ];
  for (const data of ignored) page.dispatch(data);
  assert.deepEqual(page.posted, []);
  assert.deepEqual(stranger.posted, []);
  // Any origin is fine as long as the source is the own window.
  page.dispatch({ velkoDorvik: 1, op: 'hello' }, { origin: 'https://elsewhere.example' });
  assert.deepEqual(page.replies(), [{ op: 'hello', ok: true }]);
  assert.equal(page.posted[0].targetOrigin, new URL(STORE).origin);
});

test('installed replies the command\'s list, or an empty one', async () => {
  const app = { key: 'k', location: '/l', name: 'n', version: '1.0' };
  const cases = [
    [() => [app], [app]],
    [() => null, []],
    [() => { throw new Error('boom'); }, []],
  ];
  for (const [handler, apps] of cases) {
    const { page, cmds } = storePage({ overrides: { velko_dorvik_installed: handler } });
    page.dispatch({ velkoDorvik: 1, op: 'installed', id: 9 });
    await settle();
    assert.deepEqual(page.replies(), [{ op: 'installed', id: 9, apps }]);
    assert.deepEqual(cmds(), ['velko_dorvik_installed']);
  }
});

test('launch passes the path as text and reports the command\'s error', async () => {
  const cases = [
    [{ path: '/home/u/Applications/velko.AppImage' }, () => null,
      '/home/u/Applications/velko.AppImage', undefined],
    [{}, () => { throw new Error('not installed'); }, '', 'not installed'],
    [{ path: '' }, () => Promise.reject('not a Velko program'), '', 'not a Velko program'],
    [{ path: 5 }, () => null, '5', undefined],
  ];
  for (const [fields, handler, path, error] of cases) {
    const { page, args } = storePage({ overrides: { velko_dorvik_launch: handler } });
    page.dispatch({ velkoDorvik: 1, op: 'launch', id: 'x', ...fields });
    await settle();
    assert.deepEqual(args('velko_dorvik_launch'), [{ path }]);
    const expected = { op: 'launched', id: 'x' };
    if (error !== undefined) expected.error = error;
    assert.deepEqual(page.replies(), [expected]);
  }
});

test('the shell is looked up at every call; without any, calls fail with "no shell"', async () => {
  const viaInternals = storePage({ shellKind: 'internals' });
  viaInternals.request({ op: 'launch', id: 1, path: '/p' });
  await settle();
  assert.deepEqual(viaInternals.cmds(), ['velko_dorvik_launch']);
  assert.deepEqual(viaInternals.page.replies(), [{ op: 'launched', id: 1 }]);

  const gone = storePage({ routes: { [DL + 'a.deb']: serving(pattern(5)) } });
  gone.page.win.__VELKO_SHELL__ = undefined;
  gone.request({ op: 'launch', id: 2 });
  await settle();
  gone.request({ op: 'install', key: 'k', url: DL + 'a.deb' });
  await settle();
  assert.deepEqual(gone.page.replies(), [
    { op: 'launched', id: 2, error: 'no shell' },
    state('k', 'downloading'),
    state('k', 'failed', { reason: 'no shell' }),
  ]);
  assert.deepEqual(gone.cmds(), []);
});

test('install takes only https addresses on the trusted domain, without port or user', async () => {
  const cases = [
    [DL + 'a.deb', DL + 'a.deb'],
    ['https://' + TRUSTED_DOMAIN + '/a.deb', 'https://' + TRUSTED_DOMAIN + '/a.deb'],
    ['https://a-1.b.' + TRUSTED_DOMAIN + '/y', 'https://a-1.b.' + TRUSTED_DOMAIN + '/y'],
    ['HTTPS://DL.' + TRUSTED_DOMAIN.toUpperCase() + '/A.DEB', DL.replace('/files/', '/A.DEB')],
    ['https://dl.' + TRUSTED_DOMAIN + ':443/a.deb', 'https://dl.' + TRUSTED_DOMAIN + '/a.deb'],
    ['/files/a.deb', STORE_HOST + '/files/a.deb'],
    ['../x/a.deb', STORE_HOST + '/x/a.deb'],
    ['http://dl.' + TRUSTED_DOMAIN + '/a.deb', null],
    ['https://dl.' + TRUSTED_DOMAIN + ':8443/a.deb', null],
    ['https://user@dl.' + TRUSTED_DOMAIN + '/a.deb', null],
    ['https://user:pw@dl.' + TRUSTED_DOMAIN + '/a.deb', null],
    ['https://not' + TRUSTED_DOMAIN + '/a.deb', null],
    ['https://' + TRUSTED_DOMAIN + '.evil.example/a.deb', null],
    ['https://' + TRUSTED_DOMAIN.split('.').join('x') + '/a.deb', null],
    ['https://other.example/a.deb', null],
    ['https://a_b.' + TRUSTED_DOMAIN + '/a.deb', null],
    [undefined, null],
  ];
  for (const [url, fetched] of cases) {
    const { page, request, cmds } = storePage({ routes: { [fetched]: serving(pattern(10)) } });
    request({ op: 'install', key: 'k', url });
    await settle();
    if (fetched) {
      assert.deepEqual(page.fetches.map((f) => f.url), [fetched], String(url));
      assert.equal(page.fetches[0].init.credentials, 'include');
      assert.equal(lastState(page).state, 'installed', String(url));
    } else {
      const refused = state('k', 'failed', { reason: 'not a Velko address' });
      assert.deepEqual(page.replies(), [refused], String(url));
      assert.deepEqual(page.fetches, []);
      assert.deepEqual(cmds(), []);
    }
  }
  // A relative address is resolved against the page, and so fails on a page elsewhere.
  const local = storePage({ href: 'http://localhost/app/dorvik-desktop' });
  local.request({ op: 'install', key: 'k', url: '/files/a.deb' });
  await settle();
  assert.deepEqual(states(local.page).map((s) => s.reason), ['not a Velko address']);
});

test('the file name is the last path segment before "?", percent-decoded', async () => {
  const cases = [
    [DL + 'Tool-1.2.3.AppImage', 'Tool-1.2.3.AppImage'],
    [DL + 'a.deb?name=b.deb&x=/c.exe', 'a.deb'],
    [DL + 'x?y/z.deb', 'x'],
    [DL, 'pkg-7.exe'],
    [DL + '?file=a.deb', 'pkg-7.exe'],
    [DL + 'a.deb#part', 'a.deb#part'],
    [DL + 'My%20Setup.exe', 'My Setup.exe'],
    [DL + 'My Setup.exe', 'My Setup.exe'],
    [DL + '%D9%88%D9%84.deb', '\u0648\u0644.deb'],
    [DL + 'a%2Fb.deb', 'a/b.deb'],
    // A malformed escape keeps the segment as written.
    [DL + 'bad%E0%A4%A.exe', 'bad%E0%A4%A.exe'],
    [DL + '100%.deb', '100%.deb'],
  ];
  for (const [url, filename] of cases) {
    const { request, args } = storePage({ routes: { [new URL(url).href]: serving(pattern(3)) } });
    request({ op: 'install', key: 'pkg-7', url });
    await settle();
    assert.deepEqual(args('velko_dorvik_begin').map((a) => a.filename), [filename], url);
  }
});

test('a full install streams the body in Base64 chunks of at least 2 MiB', async () => {
  const data = pattern(5 * MiB + 12345);
  const body = bodyOf(data, 64 * 1024 + 3);
  const { page, request, store, args, cmds } = storePage({
    routes: {
      [DL + 'app.AppImage']: () => response({ headers: { 'Content-Length': data.length }, body }),
    },
  });
  body.onRead = () => (page.clock.now += 100);
  const url = DL + 'app.AppImage';
  request({ op: 'install', key: 'app', url, size: data.length, kind: 'appimage' });
  await settle();

  assert.deepEqual(args('velko_dorvik_begin'), [{ filename: 'app.AppImage', total: data.length }]);
  const chunks = store.received;
  assert.ok(chunks.length >= 2);
  for (const chunk of chunks.slice(0, -1)) assert.ok(chunk.length >= CHUNK, String(chunk.length));
  assert.ok(Buffer.concat(chunks).equals(data), 'the decoded chunks are the body');
  for (const { data: text } of args('velko_dorvik_chunk')) {
    assert.match(text, /^[A-Za-z0-9+/]*={0,2}$/);
  }
  assert.deepEqual(args('velko_dorvik_install'), [{ kind: 'appimage' }]);
  const others = cmds().filter((c) => c !== 'velko_dorvik_chunk');
  assert.deepEqual(others, ['velko_dorvik_begin', 'velko_dorvik_install']);

  const replies = page.replies();
  assert.deepEqual(replies[0], state('app', 'downloading'));
  const interim = replies.filter((r) => r.op === 'progress' && r.rate !== 0);
  // Every fifth piece is 500 ms after the previous report.
  assert.equal(interim.length, Math.floor(Math.ceil(data.length / (64 * 1024 + 3)) / 5));
  for (const p of interim) {
    assert.equal(p.total, data.length);
    assert.equal(p.rate, (5 * (64 * 1024 + 3) * 1000) / 500);
  }
  assert.deepEqual(replies.slice(-4), [
    { op: 'progress', key: 'app', received: data.length, total: data.length, rate: 0 },
    state('app', 'verifying'),
    state('app', 'installing'),
    state('app', 'installed', { path: '/home/u/Applications/app.AppImage' }),
  ]);
});

test('Uint8Array.prototype.toBase64 is used where the page has it, to the same text', async () => {
  const data = pattern(3 * MiB + 1);
  const route = { [DL + 'a.deb']: serving(data) };
  const plain = storePage({ routes: route });
  plain.request({ op: 'install', key: 'k', url: DL + 'a.deb' });
  await settle();

  const fast = storePage({ routes: route });
  let used = 0;
  fast.page.win.__toBase64 = (bytes) => {
    used++;
    return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('base64');
  };
  fast.page.run('Uint8Array.prototype.toBase64 = function () { return __toBase64(this); };');
  fast.request({ op: 'install', key: 'k', url: DL + 'a.deb' });
  await settle();
  assert.equal(used, 2);
  assert.deepEqual(fast.args('velko_dorvik_chunk'), plain.args('velko_dorvik_chunk'));
  assert.ok(Buffer.concat(fast.store.received).equals(data));
});

test('the slice form and toBase64 give the same, canonical text for every kind of body', async () => {
  const every = Buffer.alloc(256);
  for (let i = 0; i < 256; i++) every[i] = i;
  const bodies = [
    ['empty', Buffer.alloc(0)],
    ['one byte', Buffer.from([0xff])],
    ['two bytes', Buffer.from([0x00, 0xfb])],
    ['three bytes', Buffer.from([0xfb, 0xff, 0xbf])],
    ['every byte value', every],
    // Slices of 32 KiB: one exactly, and across two boundaries with a partial last group.
    ['one slice', pattern(0x8000, 3)],
    ['over two slices', pattern(2 * 0x8000 + 5, 5)],
    ['a chunk and a slice', pattern(CHUNK + 0x8000 + 1, 9)],
  ];
  // The text as the engine's toBase64 writes it (standard alphabet, "=" filling the last group).
  const engine = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('base64');
  for (const [label, data] of bodies) {
    const texts = [];
    for (const withToBase64 of [false, true]) {
      const route = { [DL + 'a.deb']: serving(data) };
      const run = storePage({ routes: route });
      if (withToBase64) {
        run.page.win.__toBase64 = engine;
        run.page.run('Uint8Array.prototype.toBase64 = function () { return __toBase64(this); };');
      } else {
        // This Node has no toBase64 of its own: the plain run takes the slice form.
        assert.equal(vm.runInContext('typeof Uint8Array.prototype.toBase64', run.page.context),
            'undefined');
      }
      run.request({ op: 'install', key: 'k', url: DL + 'a.deb' });
      await settle();
      texts.push(run.args('velko_dorvik_chunk').map((a) => a.data));
      assert.ok(Buffer.concat(run.store.received).equals(data), label);
    }
    assert.deepEqual(texts[0], texts[1], label);
    for (const text of texts[0]) assert.equal(text, engine(Buffer.from(text, 'base64')), label);
  }
});

test('the next piece is read only after the pending chunk is answered', async () => {
  const chunkReply = deferred();
  const body = new FakeStream();
  const { request, cmds } = storePage({
    overrides: { velko_dorvik_chunk: () => chunkReply.promise },
    routes: { [DL + 'a.deb']: () => response({ body }) },
  });
  request({ op: 'install', key: 'k', url: DL + 'a.deb' });
  await settle();
  body.push(new Uint8Array(CHUNK - 1));
  await settle();
  assert.deepEqual(cmds(), ['velko_dorvik_begin']);
  body.push(new Uint8Array(1));
  await settle();
  const reads = body.reads;
  body.push(new Uint8Array(10));
  await settle();
  assert.deepEqual(cmds(), ['velko_dorvik_begin', 'velko_dorvik_chunk']);
  assert.equal(body.reads, reads, 'no read while the chunk is in flight');
  chunkReply.resolve(CHUNK);
  await settle();
  assert.equal(body.reads, reads + 2);
});

test('without a size, begin gets null and the last progress carries received', async () => {
  const cases = [
    // [headers, size, begin total, interim total, last total]
    [{}, undefined, null, 0, 1500],
    [{ 'Content-Length': '0' }, 0, null, 0, 1500],
    [{ 'Content-Length': 'junk' }, 1400, 1400, 1400, 1400],
    [{}, 1500, 1500, 1500, 1500],
    [{ 'Content-Length': '1500' }, 5000, 1500, 1500, 1500],
  ];
  for (const [headers, size, beginTotal, interimTotal, lastTotal] of cases) {
    const body = bodyOf(pattern(1500), 100);
    const routes = { [DL + 'a.deb']: () => response({ headers, body }) };
    const { page, request, args } = storePage({ routes });
    body.onRead = () => (page.clock.now += 600);
    request({ op: 'install', key: 'k', url: DL + 'a.deb', size });
    await settle();
    const label = JSON.stringify([headers, size]);
    assert.deepEqual(args('velko_dorvik_begin'), [{ filename: 'a.deb', total: beginTotal }], label);
    const progress = page.replies().filter((r) => r.op === 'progress');
    assert.equal(progress.length, 16, label);
    assert.ok(progress.slice(0, -1).every((p) => p.total === interimTotal), label);
    const last = { op: 'progress', key: 'k', received: 1500, total: lastTotal, rate: 0 };
    assert.deepEqual(progress.at(-1), last, label);
    assert.equal(progress[0].rate, (100 * 1000) / 600);
  }
});

test('the catalogue size may differ by at most 4096 bytes', async () => {
  const cases = [[1_004_096, true], [1_004_097, false], [995_904, true], [995_903, false]];
  for (const [length, passes] of cases) {
    const { page, request, cmds } = storePage({
      routes: { [DL + 'a.deb']: serving(Buffer.alloc(length), {}, 256 * 1024) },
    });
    request({ op: 'install', key: 'k', url: DL + 'a.deb', size: 1_000_000 });
    await settle();
    const last = lastState(page);
    if (passes) {
      assert.equal(last.state, 'installed', String(length));
    } else {
      assert.deepEqual(states(page).map((s) => s.state), ['downloading', 'verifying', 'failed']);
      assert.equal(last.reason, 'size differs from the catalogue');
      assert.equal(cmds().at(-1), 'velko_dorvik_cancel');
      assert.ok(!cmds().includes('velko_dorvik_install'));
    }
  }
});

test('the installer\'s answer decides between installed and failed', async () => {
  const cases = [
    [{ exit: 0, path: '/a' }, 'a.AppImage', 'installed', { path: '/a' }],
    [{ exit: 0 }, 'x.deb', 'installed', { path: '' }],
    [{ exit: 100 }, 'x.deb', 'failed', { reason: 'installer exit 100' }],
    [{ exit: -1 }, 'x.deb', 'failed', { reason: 'installer exit -1' }],
    [null, 'x.deb', 'failed', { reason: 'installer exit ?' }],
    [{}, 'x.deb', 'failed', { reason: 'installer exit ?' }],
  ];
  for (const [result, name, state, extra] of cases) {
    const { page, request, args, cmds } = storePage({
      overrides: { velko_dorvik_install: () => result },
      routes: { [DL + name]: serving(pattern(10)) },
    });
    request({ op: 'install', key: 'k', url: DL + name, kind: '' });
    await settle();
    assert.deepEqual(args('velko_dorvik_install'), [{ kind: null }]);
    assert.deepEqual(lastState(page), { op: 'state', key: 'k', state, ...extra });
    assert.ok(!cmds().includes('velko_dorvik_cancel'), 'the install already emptied the slot');
  }
});

test('every failure of a running job cancels the program\'s download', async () => {
  const fail = (text) => () => {
    throw new Error(text);
  };
  const ok = serving(pattern(9));
  const brokenBody = () => {
    const body = new FakeStream();
    body.fail(new TypeError('network lost'));
    return response({ body });
  };
  const cases = [
    ['http status', {}, () => response({ status: 404 }), 'download 404'],
    ['no body', {}, () => response({ status: 200, body: null }), 'download 200'],
    ['network', {}, () => { throw new TypeError('Load failed'); }, 'Load failed'],
    ['body error', {}, brokenBody, 'network lost'],
    ['begin', { velko_dorvik_begin: fail('bad installer name') }, ok, 'bad installer name'],
    ['chunk', { velko_dorvik_chunk: fail('bad base64') }, ok, 'bad base64'],
    ['install', { velko_dorvik_install: () => Promise.reject('unknown package kind') }, ok,
      'unknown package kind'],
  ];
  for (const [label, overrides, route, reason] of cases) {
    const { page, request, cmds } = storePage({ overrides, routes: { [DL + 'a.exe']: route } });
    request({ op: 'install', key: 'k', url: DL + 'a.exe' });
    await settle();
    assert.deepEqual(lastState(page), state('k', 'failed', { reason }), label);
    assert.equal(cmds().at(-1), 'velko_dorvik_cancel', label);
    // The job is gone: a later cancel of its key changes nothing.
    const count = page.posted.length;
    request({ op: 'cancel', key: 'k' });
    assert.equal(page.posted.length, count, label);
  }
  // A failing cancel command changes nothing for the page.
  const overrides = { velko_dorvik_cancel: fail('state poisoned') };
  const { page, request } = storePage({ overrides });
  request({ op: 'install', key: 'k', url: DL + 'a.exe' });
  await settle();
  assert.deepEqual(lastState(page), state('k', 'failed', { reason: 'download 404' }));
});

test('a cancel during the download aborts it where the page can abort', async () => {
  const body = new FakeStream();
  const routes = { [DL + 'a.deb']: () => response({ body }) };
  const { page, request, cmds } = storePage({ routes });
  request({ op: 'install', key: 'k', url: DL + 'a.deb' });
  body.push(new Uint8Array(1000));
  await settle();
  assert.ok(page.fetches[0].init.signal, 'the download has an abort signal');
  request({ op: 'cancel', key: 'other' });
  await settle();
  assert.deepEqual(states(page).map((s) => s.state), ['downloading']);
  request({ op: 'cancel', key: 'k' });
  await settle();
  assert.equal(page.fetches[0].init.signal.aborted, true);
  const reason = 'The operation was aborted.';
  assert.deepEqual(lastState(page), state('k', 'cancelled', { reason }));
  assert.deepEqual(cmds(), ['velko_dorvik_begin', 'velko_dorvik_cancel']);
});

test('without abort controllers a cancel stops the job at its next read', async () => {
  const body = new FakeStream();
  const routes = { [DL + 'a.deb']: () => response({ body }) };
  const { page, request, cmds } = storePage({ abortController: false, routes });
  request({ op: 'install', key: 'k', url: DL + 'a.deb' });
  body.push(new Uint8Array(1000));
  await settle();
  assert.equal(page.fetches[0].init.signal, undefined);
  request({ op: 'cancel', key: 'k' });
  await settle();
  assert.deepEqual(states(page).map((s) => s.state), ['downloading']);
  body.push(new Uint8Array(1000));
  await settle();
  assert.deepEqual(lastState(page), state('k', 'cancelled', { reason: 'cancelled' }));
  assert.ok(body.cancelled, 'the body is released');
  assert.deepEqual(cmds(), ['velko_dorvik_begin', 'velko_dorvik_cancel']);
});

test('a cancel during verifying or installing does not stop the job', async () => {
  const cases = [
    [() => ({ exit: 0, path: '/p' }), { state: 'installed', path: '/p' }],
    [() => ({ exit: 3 }), { state: 'failed', reason: 'installer exit 3' }],
    [() => Promise.reject(new Error('no home')), { state: 'cancelled', reason: 'no home' }],
  ];
  for (const [answer, end] of cases) {
    const installing = deferred();
    const { page, request } = storePage({
      overrides: { velko_dorvik_install: () => installing.promise },
      routes: { [DL + 'a.deb']: serving(pattern(100)) },
    });
    request({ op: 'install', key: 'k', url: DL + 'a.deb' });
    await settle();
    assert.equal(lastState(page).state, 'installing');
    request({ op: 'cancel', key: 'k' });
    installing.resolve(Promise.resolve().then(answer));
    await settle();
    assert.deepEqual(lastState(page), { op: 'state', key: 'k', ...end });
  }
  // A size check failing after the cancel is reported as cancelled.
  const chunk = deferred();
  const { page, request } = storePage({
    overrides: { velko_dorvik_chunk: () => chunk.promise },
    routes: { [DL + 'a.deb']: serving(pattern(9000)) },
  });
  request({ op: 'install', key: 'k', url: DL + 'a.deb', size: 1 });
  await settle();
  request({ op: 'cancel', key: 'k' });
  chunk.resolve(9000);
  await settle();
  const reason = 'size differs from the catalogue';
  assert.deepEqual(lastState(page), state('k', 'cancelled', { reason }));
});

test('overlapping installs run one after another', async () => {
  const first = new FakeStream();
  const cancelling = deferred();
  const { page, request, cmds, args } = storePage({
    overrides: { velko_dorvik_cancel: () => cancelling.promise },
    routes: {
      [DL + 'a.deb']: () => response({ body: first }),
      [DL + 'b.deb']: serving(pattern(10)),
      [DL + 'c.deb']: serving(pattern(10)),
    },
  });
  request({ op: 'install', key: 'a', url: DL + 'a.deb' });
  request({ op: 'install', key: 'b', url: DL + 'b.deb' });
  request({ op: 'install', key: 'c', url: DL + 'c.deb' });
  request({ op: 'install', key: 'bad', url: 'http://x.example/' });
  await settle();
  // A waiting request is not started and says nothing yet; a refused one fails at once.
  assert.deepEqual(page.fetches.map((f) => f.url), [DL + 'a.deb']);
  const progressOf = () => states(page).map((s) => [s.key, s.state]);
  assert.deepEqual(progressOf(), [['a', 'downloading'], ['bad', 'failed']]);

  // A waiting request can be cancelled before it starts.
  request({ op: 'cancel', key: 'c' });
  assert.deepEqual(lastState(page), state('c', 'cancelled', { reason: 'cancelled' }));

  // The next job begins only after the failed job's download is gone from the program.
  first.fail(new TypeError('network lost'));
  await settle();
  assert.deepEqual(cmds(), ['velko_dorvik_begin', 'velko_dorvik_cancel']);
  cancelling.resolve(null);
  await settle();
  assert.deepEqual(cmds(), [
    'velko_dorvik_begin', 'velko_dorvik_cancel',
    'velko_dorvik_begin', 'velko_dorvik_chunk', 'velko_dorvik_install',
  ]);
  assert.deepEqual(args('velko_dorvik_begin').map((a) => a.filename), ['a.deb', 'b.deb']);
  assert.deepEqual(progressOf(), [
    ['a', 'downloading'], ['bad', 'failed'], ['c', 'cancelled'], ['a', 'failed'],
    ['b', 'downloading'], ['b', 'verifying'], ['b', 'installing'], ['b', 'installed'],
  ]);
  assert.deepEqual(page.fetches.map((f) => f.url), [DL + 'a.deb', DL + 'b.deb']);
});

test('the bridge never throws into the page', () => {
  const broken = loadPage({ href: STORE, shell: fakeShell().api });
  broken.win.addEventListener = () => {
    throw new Error('refused');
  };
  assert.doesNotThrow(() => broken.runSections('store_bridge.js'));
  const { page } = storePage();
  page.win.postMessage = () => {
    throw new Error('DataCloneError');
  };
  assert.doesNotThrow(() => page.dispatch({ velkoDorvik: 1, op: 'hello' }));
  assert.doesNotThrow(() => page.dispatch({ get velkoDorvik() { throw new Error('getter'); } }));
});
