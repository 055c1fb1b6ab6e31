'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TRUSTED_DOMAIN, deferred, settle, fakeShell, loadPage, otherWindow } = require('./harness');

const PAGE = 'https://panel.' + TRUSTED_DOMAIN + '/app/palvero';

function bridgePage({ available = true, href = PAGE, handlers = {} } = {}) {
  const shell = fakeShell({
    tts_available: () => available,
    tts_speak: () => null,
    tts_stop: () => null,
    ...handlers,
  });
  const page = loadPage({ href, shell: shell.api }).runSections('desktop_bridge.js');
  return { page, shell };
}

const speaks = (shell) => shell.calls.filter((c) => c.cmd === 'tts_speak').map((c) => c.args);
const commands = (shell) => shell.calls.map((c) => c.cmd);

test('marks the page once and a second run adds no second listener', () => {
  const { page } = bridgePage();
  assert.equal(page.win.__VELKO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(page.win.__VELKO_DESKTOP__, true);
  page.runSections('desktop_bridge.js');
  assert.equal(page.listeners.length, 1);
});

test('answers pings only from trusted origins', async () => {
  const cases = [
    [new URL(PAGE).origin, true],
    ['http://localhost', true],
    ['https://localhost:8443', true],
    ['http://127.0.0.1:3000', true],
    ['https://' + TRUSTED_DOMAIN, true],
    ['https://www.' + TRUSTED_DOMAIN, true],
    ['http://a.b.' + TRUSTED_DOMAIN + ':8080', true],
    ['https://not' + TRUSTED_DOMAIN, false],
    ['https://' + TRUSTED_DOMAIN + '.evil.example', false],
    ['https://example.com', false],
    ['https://127.0.0.2', false],
    ['null', false],
    ['', false],
  ];
  for (const [origin, trusted] of cases) {
    const { page, shell } = bridgePage();
    const sender = otherWindow();
    page.dispatch({ type: 'velko.tts.ping' }, { origin, source: sender });
    await settle();
    const expected = trusted ? [{ data: { type: 'velko.tts.pong' }, targetOrigin: origin }] : [];
    assert.deepEqual(sender.posted, expected, origin);
    // An untrusted sender does not even start the probe.
    assert.deepEqual(commands(shell), trusted ? ['tts_available'] : [], origin);
  }
});

test('an opaque page answers an opaque sender with target origin "*"', async () => {
  const { page } = bridgePage({ href: 'about:blank' });
  const sender = otherWindow();
  page.dispatch({ type: 'velko.tts.ping' }, { origin: 'null', source: sender });
  await settle();
  assert.deepEqual(sender.posted, [{ data: { type: 'velko.tts.pong' }, targetOrigin: '*' }]);
});

test('a ping without a source window is answered on the own window', async () => {
  const { page } = bridgePage();
  page.dispatch({ type: 'velko.tts.ping' }, { source: null });
  await settle();
  const pong = { data: { type: 'velko.tts.pong' }, targetOrigin: new URL(PAGE).origin };
  assert.deepEqual(page.posted, [pong]);
});

test('speak passes at most 400 UTF-16 units, trimmed after the cut', async () => {
  const cases = [
    ['  ' + 'x'.repeat(397) + ' ' + 'y'.repeat(100), 'x'.repeat(397)],
    ['\n\t hello \r\n', 'hello'],
    ['\u{1F600}'.repeat(250), '\u{1F600}'.repeat(200)],
  ];
  for (const [text, expected] of cases) {
    const { page, shell } = bridgePage();
    page.dispatch({ type: 'velko.tts.speak', text });
    await settle();
    assert.deepEqual(speaks(shell), [{ text: expected, lang: 'fa-IR', rate: 1 }]);
  }
});

test('speak without usable text does nothing, not even a probe', async () => {
  for (const text of [undefined, 42, '', '   \n\t ', ' '.repeat(400) + 'x']) {
    const { page, shell } = bridgePage();
    page.dispatch({ type: 'velko.tts.speak', text });
    await settle();
    assert.deepEqual(shell.calls, [], JSON.stringify(text));
  }
});

test('speak rate outside (0, 2] or not a number becomes 1', async () => {
  const cases = [
    [0, 1], [-1, 1], [2.5, 1], [NaN, 1], [Infinity, 1], [-Infinity, 1], ['1', 1], [undefined, 1],
    [2, 2], [0.1, 0.1], [1.5, 1.5],
  ];
  const { page, shell } = bridgePage();
  for (const [rate] of cases) {
    page.dispatch({ type: 'velko.tts.speak', text: 'hi', rate });
    await settle();
  }
  assert.deepEqual(speaks(shell).map((a) => a.rate), cases.map(([, expected]) => expected));
});

test('speak language defaults to fa-IR, and an empty one is kept', async () => {
  const cases = [[undefined, 'fa-IR'], [7, 'fa-IR'], ['', ''], ['de-DE', 'de-DE']];
  const { page, shell } = bridgePage();
  for (const [lang] of cases) {
    page.dispatch({ type: 'velko.tts.speak', text: 'hi', lang });
    await settle();
  }
  assert.deepEqual(speaks(shell).map((a) => a.lang), cases.map(([, expected]) => expected));
});

test('the probe runs once, and requests while it is pending are dropped', async () => {
  const probe = deferred();
  const { page, shell } = bridgePage({ handlers: { tts_available: () => probe.promise } });
  const sender = otherWindow();
  page.dispatch({ type: 'velko.tts.ping' }, { source: sender });
  page.dispatch({ type: 'velko.tts.speak', text: 'dropped' });
  page.dispatch({ type: 'velko.tts.ping' }, { source: sender });
  await settle();
  assert.deepEqual(sender.posted, []);
  probe.resolve(true);
  await settle();
  // Only the ping that started the probe sees its answer.
  assert.equal(sender.posted.length, 1);
  assert.deepEqual(speaks(shell), []);
  page.dispatch({ type: 'velko.tts.speak', text: 'spoken' });
  await settle();
  assert.deepEqual(speaks(shell).map((a) => a.text), ['spoken']);
  assert.equal(commands(shell).filter((c) => c === 'tts_available').length, 1);
});

test('an unavailable, failed or missing probe means silence for the whole page', async () => {
  const variants = [
    { handlers: { tts_available: () => false } },
    { handlers: { tts_available: () => Promise.reject(new Error('refused')) } },
  ];
  for (const variant of variants) {
    const { page, shell } = bridgePage(variant);
    const sender = otherWindow();
    for (let i = 0; i < 3; i++) {
      page.dispatch({ type: 'velko.tts.ping' }, { source: sender });
      page.dispatch({ type: 'velko.tts.speak', text: 'hi' });
      page.dispatch({ type: 'velko.tts.stop' });
      await settle();
    }
    assert.deepEqual(sender.posted, []);
    assert.deepEqual(commands(shell), ['tts_available']);
  }

  // No page API at all, or one whose invoke throws.
  const throwing = { core: { invoke: () => { throw new Error('boom'); } } };
  for (const shell of [undefined, {}, throwing]) {
    const page = loadPage({ href: PAGE, shell }).runSections('desktop_bridge.js');
    const sender = otherWindow();
    page.dispatch({ type: 'velko.tts.ping' }, { source: sender });
    page.dispatch({ type: 'velko.tts.ping' }, { source: sender });
    await settle();
    assert.deepEqual(sender.posted, []);
  }
});

test('stop is sent only after a probe has answered true, and starts no probe', async () => {
  const { page, shell } = bridgePage();
  page.dispatch({ type: 'velko.tts.stop' });
  await settle();
  assert.deepEqual(shell.calls, []);
  page.dispatch({ type: 'velko.tts.ping' });
  await settle();
  page.dispatch({ type: 'velko.tts.stop' });
  await settle();
  assert.deepEqual(shell.calls, [
    { cmd: 'tts_available', args: {} },
    { cmd: 'tts_stop', args: {} },
  ]);
});

test('failing speech commands and foreign messages stay inside the bridge', async () => {
  const { page, shell } = bridgePage({
    handlers: {
      tts_speak: () => Promise.reject(new Error('no tts backend')),
      tts_stop: () => { throw new Error('refused'); },
    },
  });
  page.dispatch({ type: 'velko.tts.speak', text: 'hi' });
  await settle();
  page.dispatch({ type: 'velko.tts.stop' });
  for (const data of [null, 'velko.tts.speak', { type: 5 }, { type: 'other.speak', text: 'x' },
    { type: 'velko.tts.unknown' }]) {
    page.dispatch(data);
  }
  await settle();
  assert.deepEqual(commands(shell), ['tts_available', 'tts_speak', 'tts_stop']);
});
