'use strict';
// The three sections as the windows run them: one text after the program's two globals.
const test = require('node:test');
const assert = require('node:assert/strict');
const { TRUSTED_DOMAIN, SECTIONS, section, settle, fakeShell, loadPage } = require('./harness');

const ORIGIN = 'https://panel.' + TRUSTED_DOMAIN;
const START = ORIGIN + '/app/palvero?standalone=1&sv=1.0.0.9';
const whole = SECTIONS.map(section).join('');
const prelude = `window.__VK_PANEL_URL=${JSON.stringify(START)};\nwindow.__VK_BOOT_LANG="fa";\n`;
const script = prelude + whole;

test('every section carries the build\'s domain and ends with a line feed', () => {
  for (const name of SECTIONS) {
    const text = section(name);
    assert.ok(!text.includes('@TRUSTED_DOMAIN@'), name);
    assert.ok(text.endsWith('})();\n'), name);
  }
  assert.ok(section('desktop_bridge.js').includes(`'${TRUSTED_DOMAIN}'`));
  assert.ok(section('store_bridge.js').includes(`'${TRUSTED_DOMAIN}'`));
});

test('on the store page all three sections work side by side', async () => {
  const shell = fakeShell({ tts_available: () => true, tts_speak: () => null });
  const page = loadPage({ href: ORIGIN + '/app/dorvik-desktop', shell: shell.api }).run(script);
  assert.equal(page.win.__VELKO_DESKTOP__, true);
  assert.equal(typeof page.win.__vkScopeTarget, 'function');
  assert.deepEqual(page.navigations, []);
  assert.deepEqual(page.replies(), [{ op: 'hello', ok: true }]);
  assert.equal(page.listeners.length, 2);

  // Each listener takes only its own messages.
  page.dispatch({ velkoDorvik: 1, op: 'hello' });
  page.dispatch({ type: 'velko.tts.speak', text: 'salam' });
  await settle();
  assert.deepEqual(shell.calls.map((c) => c.cmd), ['tts_available', 'tts_speak']);
  assert.equal(page.replies().length, 2);
});

test('on the launcher the script bounces and still installs the speech bridge', () => {
  const page = loadPage({ href: ORIGIN + '/', shell: fakeShell().api }).run(script);
  assert.deepEqual(page.navigations, [START]);
  assert.equal(page.listeners.length, 1);
});

test('without a shell nothing fails', () => {
  assert.doesNotThrow(() => loadPage({ href: ORIGIN + '/app/dorvik-desktop' }).run(script));
  assert.doesNotThrow(() => loadPage({ href: 'about:blank', storage: 'throws' }).run(script));
});
