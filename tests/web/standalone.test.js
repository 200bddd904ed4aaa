// The page opened outside the program (no bridge) in Chromium: start-up defaults, navigation
// and its highlight, search, theme, language, the commands' answers without a bridge, layout.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const h = require('./support/harness');
const { rows, texts } = require('./support/texts');

const shared = h.serveAndBrowse(before, after);

async function withPage(options, body) {
  const opened = await h.openBrowserPage(shared.browser, shared.server, options);
  try {
    await body(opened.page, opened);
    assert.deepEqual(opened.errors.map(String), [], 'the page threw');
  } finally {
    await opened.close();
  }
}

function activeState(page) {
  return page.evaluate(() => ({
    pages: [...document.querySelectorAll('.page.active')].map((e) => e.id),
    nav: [...document.querySelectorAll('.nav-item.active')].map((e) => e.dataset.page),
    tabs: [...document.querySelectorAll('.workspace-tab.active')].map((e) => e.dataset.workspace),
    tools: [...document.querySelectorAll('.tool-page.active')].map((e) => e.id),
    searchOpen: document.querySelector('.navbar').classList.contains('search-open'),
    query: document.getElementById('search-input').value,
  }));
}

function storage(page) {
  return page.evaluate(() => ({
    language: localStorage.getItem('zembrix-language'),
    theme: localStorage.getItem('zembrix-theme'),
  }));
}

// Until the page's transitions and animations have ended, so that what is measured or shown
// next is where they land.
function settled(page) {
  return page.waitForFunction(() => document.getAnimations().length === 0);
}

// The highlight's inline position and size, and the active button's, in whole pixels.
function pillAndActive(page) {
  return page.evaluate(() => {
    const pill = document.querySelector('.pill-selector');
    const active = document.querySelector('.nav-item.active');
    return {
      left: pill.style.left,
      width: pill.style.width,
      expectedLeft: `${active.offsetLeft}px`,
      expectedWidth: `${active.offsetWidth}px`,
    };
  });
}

describe('start-up without the bridge', () => {
  test('nothing stored: Spanish, system theme, both keys stored, assets from the page folder', async () => {
    await withPage({ colorScheme: 'light' }, async (page) => {
      assert.equal(await page.textContent('#status-text'), 'Listo');
      assert.equal(await page.getAttribute('html', 'lang'), 'es');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
      assert.deepEqual(await storage(page), { language: 'es', theme: 'system' });
      assert.equal(await page.getAttribute('#search-input', 'placeholder'), 'Buscar en Zembrix...');
      assert.equal(await page.textContent('#app-version'), 'Zembrix');
      assert.deepEqual(await activeState(page), {
        pages: ['page-home'], nav: ['home'], tabs: ['compress'], tools: ['workspace-compress'],
        searchOpen: false, query: '',
      });
      assert.deepEqual(
        await page.$$eval('button[data-theme].active', (b) => b.map((e) => e.dataset.theme)), ['system']);
      await page.evaluate(() => document.fonts.ready);
      assert.ok(await page.evaluate(() => document.fonts.check('16px Quicksand')));
      for (const asset of ['/styles.css', '/app.js', '/logo.png', '/Quicksand-Variable.ttf']) {
        assert.ok(shared.server.requests.includes(asset), `requested ${asset}`);
      }
    });
  });

  test('a dark desktop gives the dark theme when nothing is stored', async () => {
    await withPage({ colorScheme: 'dark' }, async (page) => {
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
      assert.deepEqual(await storage(page), { language: 'es', theme: 'system' });
    });
  });

  test('stored choices are used on the next start', async () => {
    const context = await shared.browser.newContext();
    await withPage({ context }, async (page) => {
      await page.click('.nav-item[data-page="settings"]');
      await page.click('button[data-theme="dark"]');
      await page.selectOption('#language-select', 'en');
    });
    await withPage({ context, colorScheme: 'light' }, async (page) => {
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
      assert.equal(await page.textContent('#status-text'), 'Ready');
      assert.equal(await page.inputValue('#language-select'), 'en');
      assert.deepEqual(
        await page.$$eval('button[data-theme].active', (b) => b.map((e) => e.dataset.theme)), ['dark']);
    });
  });

  test('a stored language without a text table falls back to Spanish', async () => {
    const context = await shared.browser.newContext();
    await withPage({ context }, async (page) => {
      await page.evaluate(() => localStorage.setItem('zembrix-language', 'fr'));
    });
    await withPage({ context }, async (page) => {
      assert.equal(await page.textContent('#status-text'), 'Listo');
      assert.equal(await page.getAttribute('html', 'lang'), 'es');
      assert.equal((await storage(page)).language, 'es');
    });
  });
});

describe('navigation', () => {
  test('each button shows its page alone and the highlight follows it', async () => {
    await withPage({}, async (page) => {
      let pill = await pillAndActive(page);
      assert.equal(pill.left, pill.expectedLeft);
      assert.equal(pill.width, pill.expectedWidth);
      for (const name of ['settings', 'updates', 'account', 'home']) {
        await page.click(`.nav-item[data-page="${name}"]`);
        const state = await activeState(page);
        assert.deepEqual(state.pages, [`page-${name}`]);
        assert.deepEqual(state.nav, [name]);
        pill = await pillAndActive(page);
        assert.equal(pill.left, pill.expectedLeft, name);
        assert.equal(pill.width, pill.expectedWidth, name);
      }
      // Once the slide has ended the highlight sits exactly under the button.
      await page.click('.nav-item[data-page="updates"]');
      await settled(page);
      const boxes = await page.evaluate(() => {
        const a = document.querySelector('.pill-selector').getBoundingClientRect();
        const b = document.querySelector('.nav-item.active').getBoundingClientRect();
        return [a.left, a.width, b.left, b.width];
      });
      assert.ok(Math.abs(boxes[0] - boxes[2]) <= 1 && Math.abs(boxes[1] - boxes[3]) <= 1, String(boxes));
    });
  });

  test('tabs select their tool page and show Home', async () => {
    await withPage({}, async (page) => {
      for (const [workspace, start] of [['extract', 'settings'], ['inspect', 'account'], ['compress', 'updates']]) {
        await page.click(`.nav-item[data-page="${start}"]`);
        await page.evaluate((w) => openWorkspace(w), workspace);
        const state = await activeState(page);
        assert.deepEqual(state.tabs, [workspace]);
        assert.deepEqual(state.tools, [`workspace-${workspace}`]);
        assert.deepEqual(state.pages, ['page-home']);
      }
      await page.click('.workspace-tab[data-workspace="inspect"]');
      assert.deepEqual((await activeState(page)).tools, ['workspace-inspect']);
    });
  });

  test('after a resize to the narrow layout the highlight follows the narrower button', async () => {
    await withPage({}, async (page) => {
      await page.click('.nav-item[data-page="settings"]');
      const wide = await pillAndActive(page);
      await page.setViewportSize({ width: 700, height: 760 });
      await page.waitForFunction(() =>
        getComputedStyle(document.querySelector('.nav-item span')).display === 'none');
      await page.waitForFunction(() => {
        const pill = document.querySelector('.pill-selector');
        const active = document.querySelector('.nav-item.active');
        return pill.style.width === `${active.offsetWidth}px` && pill.style.left === `${active.offsetLeft}px`;
      });
      const narrow = await pillAndActive(page);
      assert.ok(parseInt(narrow.width, 10) < parseInt(wide.width, 10), `${narrow.width} < ${wide.width}`);
      await page.setViewportSize({ width: 1100, height: 760 });
      await page.waitForFunction((w) => document.querySelector('.pill-selector').style.width === w, wide.width);
    });
  });
});

describe('search', () => {
  const cases = [
    // query, page shown before, expected page, expected Home tool page (when Home)
    ['AJUS', 'home', 'settings', null],
    ['a', 'settings', 'home', 'extract'],
    ['theme settings', 'home', 'settings', null],
    ['', 'account', 'home', 'compress'],
    ['verify', 'home', 'home', 'inspect'],
    ['HERRAMIENTAS', 'account', 'home', 'inspect'],
    ['upd', 'home', 'updates', null],
    ['cuenta', 'home', 'account', null],
    ['idioma', 'updates', 'settings', null],
    ['xyz', 'updates', 'updates', null],
  ];

  test('Enter runs the first matching action and closes the search', async () => {
    await withPage({}, async (page) => {
      for (const [query, start, expectedPage, expectedTool] of cases) {
        // Start away from the expected tool page so that the change shows.
        await page.evaluate((tool) => openWorkspace(tool === 'compress' ? 'extract' : 'compress'), expectedTool);
        await page.click(`.nav-item[data-page="${start}"]`);
        await page.click('#search-toggle');
        assert.equal((await activeState(page)).searchOpen, true);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
        await page.keyboard.type(query);
        await page.keyboard.press('Enter');
        const state = await activeState(page);
        assert.deepEqual(state.pages, [`page-${expectedPage}`], query);
        if (expectedTool) assert.deepEqual(state.tools, [`workspace-${expectedTool}`], query);
        assert.equal(state.searchOpen, false, query);
        assert.equal(state.query, '', query);
      }
    });
  });

  test('other keys do nothing, and the close button empties the box', async () => {
    await withPage({}, async (page) => {
      await page.click('#search-toggle');
      await page.keyboard.type('ajustes');
      await page.keyboard.press('Tab');
      let state = await activeState(page);
      assert.equal(state.searchOpen, true);
      assert.deepEqual(state.pages, ['page-home']);
      await page.click('#search-close');
      state = await activeState(page);
      assert.equal(state.searchOpen, false);
      assert.equal(state.query, '');
      assert.deepEqual(state.pages, ['page-home']);
    });
  });
});

describe('search and the keyboard', () => {
  // Where each Tab lands, until it comes back round: the element's id (or its data attribute),
  // and whether it is drawn (it and every box around it more than transparent and visible).
  async function tabStops(page) {
    const stops = [];
    for (let i = 0; i < 80; i += 1) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        let drawn = getComputedStyle(element).visibility === 'visible';
        for (let e = element; e; e = e.parentElement) drawn = drawn && Number(getComputedStyle(e).opacity) > 0;
        const name = element.id || Object.entries(element.dataset).map(([k, v]) => `${k}=${v}`).join(',');
        return { name, drawn };
      });
      if (stop && stops.some((s) => s.name === stop.name)) break;
      if (stop) stops.push(stop);
    }
    return stops;
  }

  test('Tab stops only on what is drawn, with the search closed and open', async () => {
    await withPage({}, async (page) => {
      await settled(page);
      let stops = await tabStops(page);
      assert.ok(stops.some((s) => s.name === 'search-toggle'), JSON.stringify(stops));
      assert.ok(stops.some((s) => s.name === 'pack-button'), JSON.stringify(stops));
      assert.deepEqual(stops.filter((s) => !s.drawn || s.name.startsWith('search-i') || s.name === 'search-close'), []);

      await page.click('#search-toggle');
      await settled(page);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
      stops = await tabStops(page);
      assert.ok(stops.some((s) => s.name === 'search-close'), JSON.stringify(stops));
      assert.deepEqual(stops.filter((s) => !s.drawn || s.name.startsWith('page=') || s.name === 'search-toggle'), []);
    });
  });

  test('closing the search gives the focus back to its toggle', async () => {
    await withPage({}, async (page) => {
      await page.click('#search-toggle');
      await page.keyboard.type('zzz');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-toggle');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-close');
      await page.keyboard.press('Enter');
      assert.equal((await activeState(page)).searchOpen, false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-toggle');
    });
  });
});

describe('theme', () => {
  test('Automatic follows the desktop while chosen, and no longer after Light', async () => {
    await withPage({ colorScheme: 'light' }, async (page) => {
      await page.click('.nav-item[data-page="settings"]');
      await page.click('button[data-theme="dark"]');
      await page.click('button[data-theme="system"]');
      assert.equal((await storage(page)).theme, 'system');
      // Clicks elsewhere keep the stored preference.
      await page.click('.nav-item[data-page="home"]');
      await page.click('.workspace-tab[data-workspace="extract"]');
      await page.click('.nav-item[data-page="settings"]');
      assert.equal((await storage(page)).theme, 'system');
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      await page.click('button[data-theme="light"]');
      // A listener of the test's own hears of the switch in the same turn as the page's and
      // after it: once it has, the page has answered.
      await page.evaluate(() => {
        window.__preference = [];
        window.matchMedia('(prefers-color-scheme: dark)')
          .addEventListener('change', (event) => window.__preference.push(event.matches));
      });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => window.__preference.includes(true));
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
      assert.equal((await storage(page)).theme, 'light');
    });
  });

  test('each button marks itself alone, sets the tokens and the colour scheme', async () => {
    await withPage({ colorScheme: 'light' }, async (page) => {
      await page.click('.nav-item[data-page="settings"]');
      for (const [choice, effective, bg] of [['dark', 'dark', '#16181d'], ['light', 'light', '#f7f2ec'],
        ['system', 'light', '#f7f2ec']]) {
        await page.click(`button[data-theme="${choice}"]`);
        assert.equal(await page.getAttribute('html', 'data-theme'), effective);
        assert.deepEqual(
          await page.$$eval('[data-theme].active', (b) => b.map((e) => e.dataset.theme)), [choice]);
        const style = await page.evaluate(() => ({
          bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),
          scheme: getComputedStyle(document.documentElement).colorScheme,
        }));
        assert.equal(style.bg, bg);
        assert.equal(style.scheme, effective);
      }
    });
  });

  test('an unknown preference gives light and marks no button', async () => {
    await withPage({}, async (page) => {
      await page.evaluate(() => applyTheme('sepia'));
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
      assert.equal((await storage(page)).theme, 'sepia');
      assert.equal(await page.$$eval('button[data-theme].active', (b) => b.length), 0);
    });
  });
});

describe('language', () => {
  test('the text table holds both languages, 52 keys each, in the same order', async () => {
    await withPage({}, async (page) => {
      const table = await page.evaluate(() => translations);
      assert.deepEqual(Object.keys(table), ['es', 'en']);
      assert.equal(rows.length, 52);
      for (const code of ['es', 'en']) {
        assert.deepEqual(Object.keys(table[code]), rows.map(([key]) => key), code);
        assert.deepEqual(table[code], texts[code], code);
      }
      assert.equal(await page.evaluate(() => t('noSuchKey')), 'noSuchKey');
    });
  });

  test('English re-texts every labelled element, the placeholder and the status', async () => {
    await withPage({}, async (page) => {
      const spanish = await page.$$eval('[data-i18n]', (els) => els.map((e) => [e.dataset.i18n, e.textContent]));
      for (const [key, text] of spanish) assert.equal(text, texts.es[key], `markup text of ${key}`);
      assert.ok(spanish.length >= 40);

      await page.evaluate(() => setStatus('failed to open archive /x.zorv', true));
      await page.click('.nav-item[data-page="settings"]');
      await page.selectOption('#language-select', 'en');
      const english = await page.$$eval('[data-i18n]', (els) => els.map((e) => [e.dataset.i18n, e.textContent]));
      for (const [key, text] of english) assert.equal(text, texts.en[key], key);
      assert.equal(await page.getAttribute('#search-input', 'placeholder'), 'Search Zembrix...');
      assert.deepEqual(await h.status(page), { text: 'Ready', error: false });
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal((await storage(page)).language, 'en');
      // The option texts never change.
      assert.deepEqual(await page.$$eval('#language-select option', (o) => o.map((e) => e.textContent)),
        ['Español LATAM', 'English']);

      await page.selectOption('#language-select', 'es');
      assert.deepEqual(
        await page.$$eval('[data-i18n]', (els) => els.map((e) => [e.dataset.i18n, e.textContent])), spanish);
      assert.equal(await page.getAttribute('#search-input', 'placeholder'), 'Buscar en Zembrix...');
      assert.equal(await page.textContent('#status-text'), 'Listo');
    });
  });
});

describe('commands without the bridge', () => {
  test('operation buttons show the bridge sentence once their paths are set', async () => {
    await withPage({}, async (page) => {
      const bridgeSentence = await page.evaluate(() => BRIDGE_UNAVAILABLE);
      assert.match(bridgeSentence, /bridge is unavailable/);
      const cases = [
        ['pack-button', 'workspace-compress', { 'pack-input': '/data/in', 'pack-output': '/data/out.zorv' }],
        ['unpack-button', 'workspace-extract', { 'unpack-archive': '/a.zorv', 'unpack-destination': '/dest' }],
        ['verify-button', 'workspace-inspect', { 'inspect-archive': '/a.zorv' }],
      ];
      for (const [button, tool, fields] of cases) {
        await page.evaluate((w) => openWorkspace(w.replace('workspace-', '')), tool);
        await page.evaluate(() => setStatus('Listo'));
        await page.click(`#${button}`);
        assert.deepEqual(await h.status(page), { text: 'Selecciona las rutas necesarias.', error: true }, button);
        for (const [id, value] of Object.entries(fields)) await h.setField(page, id, value);
        await page.click(`#${button}`);
        assert.deepEqual(await h.status(page), { text: bridgeSentence, error: true }, button);
        assert.equal(await page.isVisible('#progress-panel'), false);
        assert.equal(await page.isEnabled(`#${button}`), true);
      }
    });
  });

  test('browse buttons empty their field silently', async () => {
    await withPage({}, async (page) => {
      const pairs = [['pick-pack-input', 'pack-input', 'compress'], ['pick-pack-output', 'pack-output', 'compress'],
        ['pick-unpack-archive', 'unpack-archive', 'extract'], ['pick-unpack-destination', 'unpack-destination', 'extract'],
        ['pick-inspect-archive', 'inspect-archive', 'inspect']];
      for (const [button, field, workspace] of pairs) {
        await page.evaluate((w) => openWorkspace(w), workspace);
        await h.setField(page, field, '/some/path');
        await page.click(`#${button}`);
        await page.waitForFunction((f) => document.getElementById(f).value === '', field);
        assert.deepEqual(await h.status(page), { text: 'Listo', error: false }, button);
      }
    });
  });

  test('inspect and update show the failed call in their own place', async () => {
    await withPage({}, async (page) => {
      await page.evaluate(() => openWorkspace('inspect'));
      await h.setField(page, 'inspect-archive', '/a.zorv');
      await page.click('#inspect-button');
      const shown = await h.status(page);
      assert.equal(shown.error, true);
      assert.notEqual(shown.text, 'Listo');
      assert.equal(await page.isVisible('#archive-info'), false);

      await page.click('.nav-item[data-page="updates"]');
      await page.click('#check-update-button');
      await page.waitForFunction(() => document.getElementById('update-result').textContent !== '');
      assert.equal(await page.isEnabled('#check-update-button'), true);
      assert.equal(await page.textContent('#check-update-button'), 'Buscar actualizaciones');
    });
  });

  test('the input kind buttons switch the kind and empty the input', async () => {
    await withPage({}, async (page) => {
      for (const kind of ['folder', 'folder', 'file']) {
        await h.setField(page, 'pack-input', '/somewhere');
        await page.click(`[data-input-kind="${kind}"]`);
        assert.equal(await page.inputValue('#pack-input'), '');
        assert.deepEqual(await page.$$eval('[data-input-kind].active', (b) => b.map((e) => e.dataset.inputKind)), [kind]);
        assert.equal(await page.evaluate(() => inputKind), kind);
      }
    });
  });

  test('a drop on the page is kept from the view', async () => {
    await withPage({}, async (page) => {
      const prevented = await page.evaluate(() => ['dragover', 'drop'].map((type) => {
        const event = new DragEvent(type, { bubbles: true, cancelable: true });
        document.getElementById('drop-zone').dispatchEvent(event);
        return event.defaultPrevented;
      }));
      assert.deepEqual(prevented, [true, true]);
    });
  });
});

describe('layout', () => {
  async function layoutFacts(page) {
    return page.evaluate(() => {
      const row = document.querySelector('#workspace-compress .field-row');
      const label = row.querySelector('label');
      return {
        labelsShown: [...document.querySelectorAll('.nav-item span')].map((s) => getComputedStyle(s).display !== 'none'),
        columns: getComputedStyle(row).gridTemplateColumns.split(' ').length,
        labelRow: label.getBoundingClientRect().bottom <= row.querySelector('input').getBoundingClientRect().top,
        settingsColumns: (() => {
          openPage('settings');
          const lefts = new Set([...document.querySelectorAll('.setting-block')].map((b) => b.getBoundingClientRect().left));
          openPage('home');
          return lefts.size;
        })(),
      };
    });
  }

  test('screenshots at 1100x760 light and dark, and the narrow rules at 760 but not 761', async () => {
    await withPage({ viewport: { width: 1100, height: 760 } }, async (page) => {
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: h.artifactPath('chromium-1100x760-light.png') });
      await page.click('.nav-item[data-page="settings"]');
      await page.click('button[data-theme="dark"]');
      await page.click('.nav-item[data-page="home"]');
      await settled(page);
      await page.screenshot({ path: h.artifactPath('chromium-1100x760-dark.png') });
      await page.click('.nav-item[data-page="settings"]');
      await page.click('button[data-theme="light"]');
      await page.click('.nav-item[data-page="home"]');

      let facts = await layoutFacts(page);
      assert.deepEqual(facts, { labelsShown: [true, true, true, true], columns: 3, labelRow: false, settingsColumns: 2 });

      await page.setViewportSize({ width: 761, height: 760 });
      facts = await layoutFacts(page);
      assert.deepEqual(facts, { labelsShown: [true, true, true, true], columns: 3, labelRow: false, settingsColumns: 2 });
      await settled(page);
      await page.screenshot({ path: h.artifactPath('chromium-761x760.png') });

      await page.setViewportSize({ width: 760, height: 760 });
      facts = await layoutFacts(page);
      assert.deepEqual(facts, { labelsShown: [false, false, false, false], columns: 2, labelRow: true, settingsColumns: 1 });
      await settled(page);
      await page.screenshot({ path: h.artifactPath('chromium-760x760.png') });
      const nav = await page.evaluate(() => {
        const box = document.querySelector('.navbar').getBoundingClientRect();
        return { top: box.top, right: box.right };
      });
      assert.equal(nav.top, 10);
      assert.ok(nav.right <= 760 - 8, String(nav.right));
    });
  });

  test('the status bar leaves the last content free', async () => {
    await withPage({ viewport: { width: 900, height: 520 } }, async (page) => {
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      const boxes = await page.evaluate(() => ({
        bar: document.querySelector('.status-bar').getBoundingClientRect().top,
        last: document.getElementById('workspace-compress').getBoundingClientRect().bottom,
      }));
      assert.ok(boxes.last <= boxes.bar, JSON.stringify(boxes));
    });
  });
});
