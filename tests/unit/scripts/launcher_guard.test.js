'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TRUSTED_DOMAIN, MemoryStorage, loadPage } = require('./harness');

const ORIGIN = 'https://panel.' + TRUSTED_DOMAIN;
const START = ORIGIN + '/app/palvero?standalone=1&sv=1.0.0.9';
const KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'velko_sso', 'signin', 'login', 'ticket'];

function guardPage(here, opts = {}) {
  return loadPage({
    href: here,
    globals: 'start' in opts ? { __VK_PANEL_URL: opts.start } : { __VK_PANEL_URL: START },
    ...opts,
  }).runSections('launcher_guard.js');
}

const scopeTarget = guardPage('about:blank', { start: '' }).win.__vkScopeTarget;

test('scopeTarget sends launcher entry pages and pages reached from them back to the start', () => {
  const S = START;
  const cases = [
    // [start, here, referrer, expected]
    [S, ORIGIN, '', S],
    [S, ORIGIN + '/', '', S],
    [S, ORIGIN + '/index.html', '', S],
    [S, ORIGIN + '/index.htm', '', S],
    [S, ORIGIN + '/home', '', S],
    [S, ORIGIN + '/?lang=fa#top', '', S],
    [S, ORIGIN + '/home/', '', ''],
    [S, ORIGIN + '/Home', '', ''],
    [S, ORIGIN + '/index', '', ''],
    [S, ORIGIN + '/about', '', ''],
    // The own panel and what lies below it.
    [S, ORIGIN + '/app/palvero', ORIGIN + '/', ''],
    [S, ORIGIN + '/app/palvero/settings?x=1', ORIGIN + '/', ''],
    [S, ORIGIN + '/app/palveroextra', '', ''],
    [S, ORIGIN + '/app/palveroextra', ORIGIN + '/', S],
    // Another panel: only the launcher's doing is undone.
    [S, ORIGIN + '/app/other', '', ''],
    [S, ORIGIN + '/app/other', ORIGIN + '/app/palvero', ''],
    [S, ORIGIN + '/app/other', ORIGIN + '/', S],
    [S, ORIGIN + '/app/other', ORIGIN + '/home?x=1', S],
    [S, ORIGIN + '/app/other', ORIGIN + '/home/', ''],
    [S, ORIGIN + '/app/other', 'https://other.example/', ''],
    [S, ORIGIN + '/app/other', 'http://panel.' + TRUSTED_DOMAIN + '/', ''],
    [S, ORIGIN + '/app/other', 'not a url', ''],
    // Other hosts, schemes and ports are not the guard's to judge.
    [S, 'https://other.example/', '', ''],
    [S, 'http://panel.' + TRUSTED_DOMAIN + '/', '', ''],
    [S, ORIGIN + ':8443/', '', ''],
    [S, ORIGIN + ':443/', '', S],
    // Start addresses that are no panel page, or the browser panel.
    [ORIGIN + '/app/browser', ORIGIN + '/', '', ''],
    [ORIGIN + '/app/browser?tab=1', ORIGIN + '/', '', ''],
    [ORIGIN + '/app/browser/x', ORIGIN + '/', '', ''],
    [ORIGIN + '/', ORIGIN + '/', '', ''],
    [ORIGIN + '/app/', ORIGIN + '/', '', ''],
    [ORIGIN + '/apps/palvero', ORIGIN + '/', '', ''],
    ['not a url', ORIGIN + '/', '', ''],
    [S, 'not a url', '', ''],
    // Own panel taken from the first segment only; the answer is the parser's form of start.
    [ORIGIN + '/app/palvero/sub', ORIGIN + '/app/palvero/other', '', ''],
    ['HTTPS://Panel.' + TRUSTED_DOMAIN.toUpperCase() + '/app/palvero', ORIGIN + '/', '',
      ORIGIN + '/app/palvero'],
    ['https://localhost:8443/app/palvero', 'https://localhost:8443/home', '',
      'https://localhost:8443/app/palvero'],
    ['foo://host/app/palvero', 'foo://host/', '', ''],
  ];
  for (const [start, here, referrer, expected] of cases) {
    assert.equal(scopeTarget(start, here, referrer), expected, `${start} | ${here} | ${referrer}`);
  }
});

test('scopeTarget leaves sign-in and hand-off addresses alone, even with empty values', () => {
  for (const name of KEEP_PARAMS) {
    for (const query of [`?${name}=x`, `?${name}=`, `?${name}`, `?a=1&${name}=2`]) {
      assert.equal(scopeTarget(START, ORIGIN + '/' + query, ORIGIN + '/'), '', query);
      assert.equal(scopeTarget(START, ORIGIN + '/app/other' + query, ORIGIN + '/'), '', query);
    }
  }
  assert.equal(scopeTarget(START, ORIGIN + '/?notauth=1', ''), START);
  assert.equal(scopeTarget(START, ORIGIN + '/#auth=1', ''), START);
});

test('the guard bounces an entry page to the start address by replacing the location', () => {
  const page = guardPage(ORIGIN + '/');
  assert.deepEqual(page.navigations, [START]);
  assert.equal(page.win.__VK_SCOPE_GUARD__, true);
  assert.equal(page.win.__vkScopeTarget('x', 'y', ''), '');
  assert.deepEqual(JSON.parse(page.win.sessionStorage.getItem('velko.scope.bounce')),
      { n: 1, t: page.clock.now });
});

test('the guard runs once per page and uses the referrer', () => {
  const page = guardPage(ORIGIN + '/app/other', { referrer: ORIGIN + '/index.html' });
  page.runSections('launcher_guard.js');
  assert.deepEqual(page.navigations, [START]);
});

test('the guard does nothing in a frame or without a start address, but still exports', () => {
  const pages = [
    guardPage(ORIGIN + '/', { top: false }),
    guardPage(ORIGIN + '/', { start: undefined }),
    guardPage(ORIGIN + '/', { start: '' }),
    guardPage(ORIGIN + '/', { start: 42 }),
  ];
  for (const page of pages) {
    assert.deepEqual(page.navigations, []);
    assert.equal(typeof page.win.__vkScopeTarget, 'function');
    assert.equal(page.win.sessionStorage.getItem('velko.scope.bounce'), null);
  }
  assert.equal(pages[0].win.__vkScopeTarget(START, ORIGIN + '/', ''), START);
});

test('session storage allows three bounces within 15 s, then counts again from zero', () => {
  const storage = new MemoryStorage();
  const clock = { now: 1_700_000_000_000 };
  const load = () => guardPage(ORIGIN + '/', { storage, clock }).navigations.length;
  const record = () => JSON.parse(storage.getItem('velko.scope.bounce'));
  const t0 = clock.now;

  assert.equal(load(), 1);
  clock.now += 1000;
  assert.equal(load(), 1);
  clock.now += 1000;
  assert.equal(load(), 1);
  const third = clock.now;
  clock.now += 1000;
  assert.equal(load(), 0, 'fourth bounce within 15 s');
  assert.deepEqual(record(), { n: 3, t: third });
  clock.now = third + 14999;
  assert.equal(load(), 0);
  clock.now = third + 15000;
  assert.equal(load(), 1, 'a 15 s old record counts as none');
  assert.deepEqual(record(), { n: 1, t: third + 15000 });
  assert.ok(third > t0);
});

test('stored records are read leniently', () => {
  const now = 1_700_000_000_000;
  const cases = [
    // [stored value, bounces?, stored afterwards]
    [JSON.stringify({ n: 2.9, t: now - 10 }), true, { n: 3, t: now }],
    [JSON.stringify({ n: 3.5, t: now - 10 }), false, { n: 3.5, t: now - 10 }],
    [JSON.stringify({ n: '3', t: now - 10 }), true, { n: 1, t: now }],
    [JSON.stringify({ n: 3, t: String(now) }), true, { n: 1, t: now }],
    [JSON.stringify({ n: 3 }), true, { n: 1, t: now }],
    ['null', true, { n: 1, t: now }],
    ['[3]', true, { n: 1, t: now }],
    ['', true, { n: 1, t: now }],
  ];
  for (const [stored, bounces, after] of cases) {
    const storage = new MemoryStorage({ 'velko.scope.bounce': stored });
    const page = guardPage(ORIGIN + '/', { storage, clock: { now } });
    assert.equal(page.navigations.length, bounces ? 1 : 0, stored);
    assert.deepEqual(JSON.parse(storage.getItem('velko.scope.bounce')), after, stored);
  }
});

test('without usable session storage the count travels in the vkb parameter', () => {
  const failingSet = new MemoryStorage();
  failingSet.setItem = () => {
    throw new DOMException('quota', 'QuotaExceededError');
  };
  const notJson = new MemoryStorage({ 'velko.scope.bounce': '{oops' });
  const cases = [
    // [storage, here, start, expected navigation or null]
    ['throws', ORIGIN + '/', START, START + '&vkb=1'],
    ['throws', ORIGIN + '/?vkb=1', START, START + '&vkb=2'],
    ['throws', ORIGIN + '/?x=1&vkb=1#f', START, START + '&vkb=2'],
    ['throws', ORIGIN + '/?vkb=2', START, null],
    ['throws', ORIGIN + '/?vkb=17', START, null],
    ['throws', ORIGIN + '/?vkb=', START, START + '&vkb=1'],
    ['throws', ORIGIN + '/?avkb=5', START, START + '&vkb=1'],
    ['throws', ORIGIN + '/#vkb=5', START, START + '&vkb=1'],
    ['throws', ORIGIN + '/#x&vkb=5', START, null],
    ['throws', ORIGIN + '/', ORIGIN + '/app/palvero', ORIGIN + '/app/palvero?vkb=1'],
    ['throws', ORIGIN + '/', ORIGIN + '/app/palvero?vkb=9&a=%20b',
      ORIGIN + '/app/palvero?vkb=1&a=%20b'],
    ['throws', ORIGIN + '/', ORIGIN + '/app/palvero?a#frag', ORIGIN + '/app/palvero?a&vkb=1#frag'],
    [failingSet, ORIGIN + '/?vkb=1', START, START + '&vkb=2'],
    [notJson, ORIGIN + '/', START, START + '&vkb=1'],
  ];
  for (const [storage, here, start, expected] of cases) {
    const page = guardPage(here, { storage, start });
    assert.deepEqual(page.navigations, expected ? [expected] : [], here + ' ' + start);
  }
  assert.equal(notJson.getItem('velko.scope.bounce'), '{oops');
});

test('the guard never throws into the page', () => {
  const broken = loadPage({ href: ORIGIN + '/', globals: { __VK_PANEL_URL: START } });
  Object.defineProperty(broken.win, 'location', {
    get() {
      throw new Error('no location');
    },
  });
  assert.doesNotThrow(() => broken.runSections('launcher_guard.js'));
  assert.equal(typeof broken.win.__vkScopeTarget, 'function');

  const failingReplace = loadPage({ href: ORIGIN + '/', globals: { __VK_PANEL_URL: START } });
  failingReplace.win.location.replace = () => {
    throw new Error('navigation refused');
  };
  assert.doesNotThrow(() => failingReplace.runSections('launcher_guard.js'));
});
