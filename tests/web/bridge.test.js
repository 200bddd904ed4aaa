// The page's own logic in Chromium with a scripted bridge that the test answers call by call:
// start-up, the commands and their exact arguments, progress, the archive table and its
// escaping, browse buttons, drag and drop, and the update button.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const h = require('./support/harness');

const shared = h.serveAndBrowse(before, after);

const spanishStart = { initial_state: { value: { language: 'es', theme: 'system', archive: null } },
  app_version: { value: '0.4.0' } };

async function withPage(options, body) {
  const opened = await h.openBrowserPage(shared.browser, shared.server, { bridge: { answers: spanishStart }, ...options });
  try {
    await body(opened.page, opened);
    assert.deepEqual(opened.errors.map(String), [], 'the page threw');
  } finally {
    await opened.close();
  }
}

async function started(page) {
  // The subscription to progress is the last step of start-up before the archive is routed.
  await page.waitForFunction(() => (window.__bridgeLog.listeners['operation-progress'] || []).length === 1);
}

function progress(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('progress-panel').classList.contains('hidden'),
    label: document.getElementById('progress-label').textContent,
    detail: document.getElementById('progress-detail').textContent,
    width: document.getElementById('progress-fill').style.width,
    value: document.getElementById('progress-value').textContent,
  }));
}

function updateBar(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('update-progress').classList.contains('hidden'),
    width: document.getElementById('update-progress-fill').style.width,
    value: document.getElementById('update-progress-value').textContent,
  }));
}

// Fills the Compress paths and presses its button with the pointer.
async function pressPack(page) {
  await h.setField(page, 'pack-input', '/in');
  await h.setField(page, 'pack-output', '/out.zorv');
  await page.click('#pack-button');
}

function operationButtonsEnabled(page) {
  return page.evaluate(() =>
    ['pack-button', 'unpack-button', 'verify-button', 'inspect-button'].map((id) => !document.getElementById(id).disabled));
}

describe('start-up through the bridge', () => {
  test('asks initial_state, then app_version, then subscribes to progress and drag events', async () => {
    await withPage({}, async (page) => {
      await started(page);
      const log = await h.calls(page);
      assert.deepEqual(log.map((c) => c.command), ['initial_state', 'app_version']);
      assert.deepEqual(log.map((c) => Object.keys(c.args || {})), [[], []]);
      assert.equal(await page.textContent('#app-version'), 'Zembrix 0.4.0');
      const events = await page.evaluate(() => Object.keys(window.__bridgeLog.listeners).sort());
      assert.deepEqual(events, ['drag-drop', 'drag-hover', 'operation-progress']);
    });
  });

  test('English and dark from the settings file on a first start; stored keys win afterwards', async () => {
    const context = await shared.browser.newContext({ colorScheme: 'light' });
    const first = { answers: { ...spanishStart, initial_state: { value: { language: 'en', theme: 'dark', archive: null } } } };
    await withPage({ context, bridge: first }, async (page) => {
      await started(page);
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
      assert.equal(await page.textContent('#status-text'), 'Ready');
      assert.deepEqual(await page.evaluate(() => [localStorage.getItem('zembrix-language'), localStorage.getItem('zembrix-theme')]),
        ['en', 'dark']);
    });
    const later = { answers: { ...spanishStart, initial_state: { value: { language: 'es', theme: 'light', archive: null } } } };
    await withPage({ context, bridge: later }, async (page) => {
      await started(page);
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    });
    await context.close();
  });

  test('a rejected initial_state is not shown; a rejected app_version is', async () => {
    const bridge = { answers: { initial_state: { error: 'boom' }, app_version: { error: 'no version here' } } };
    await withPage({ bridge, colorScheme: 'dark' }, async (page) => {
      await started(page);
      assert.equal(await page.getAttribute('html', 'lang'), 'es');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
      assert.equal(await page.textContent('#app-version'), 'Zembrix');
      assert.deepEqual(await h.status(page), { text: 'no version here', error: true });
    });
  });

  test('an archive on the command line opens Extract with both archive fields set', async () => {
    const bridge = { answers: { ...spanishStart,
      initial_state: { value: { language: 'es', theme: 'system', archive: '/home/u/Backup.ZORV' } } } };
    await withPage({ bridge }, async (page) => {
      await page.waitForFunction(() => document.getElementById('unpack-archive').value !== '');
      assert.equal(await page.inputValue('#unpack-archive'), '/home/u/Backup.ZORV');
      assert.equal(await page.inputValue('#inspect-archive'), '/home/u/Backup.ZORV');
      assert.equal(await page.inputValue('#pack-input'), '');
      assert.ok(await page.isVisible('#workspace-extract'));
      assert.deepEqual(await h.status(page), { text: '/home/u/Backup.ZORV', error: false });
    });
  });
});

describe('progress', () => {
  const cases = [
    [{ current: 1, total: 3, message: 'Packing a' }, '33%', 'Packing a'],
    [{ current: 2, total: 3, message: 'Packed a' }, '67%', 'Packed a'],
    [{ current: 1, total: 8, message: 'x' }, '13%', 'x'],
    [{ current: 5, total: 4, message: 'y' }, '100%', 'y'],
    [{ current: 7, total: 0, message: 'z' }, '0%', 'z'],
    [{}, '0%', ''],
  ];

  test('the panel shows each event as a rounded percentage, with the working label', async () => {
    await withPage({}, async (page) => {
      await started(page);
      assert.equal((await progress(page)).hidden, true);
      for (const [payload, percent, detail] of cases) {
        await h.emit(page, 'operation-progress', payload);
        assert.deepEqual(await progress(page),
          { hidden: false, label: 'Trabajando...', detail, width: percent, value: percent }, JSON.stringify(payload));
      }
      // The update bar follows only while the Updates page is shown.
      assert.equal((await updateBar(page)).hidden, true);
      await page.evaluate(() => finishProgress('Creado: /o.zorv'));
      assert.deepEqual(await progress(page),
        { hidden: false, label: 'Operación completada.', detail: 'Creado: /o.zorv', width: '100%', value: '100%' });
      await h.emit(page, 'operation-progress', { current: 1, total: 2, message: 'again' });
      assert.equal((await progress(page)).label, 'Trabajando...');
    });
  });

  test('a burst of events is drawn once, at the next frame, with the latest', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await page.evaluate(() => openPage('updates'));
      const drawn = await page.evaluate(() => {
        let changes = 0;
        const observer = new MutationObserver((records) => {
          changes += records.length;
        });
        observer.observe(document.getElementById('progress-value'), { childList: true, characterData: true, subtree: true });
        for (let i = 0; i <= 2000; i += 1) {
          window.__bridgeLog.emit('operation-progress', { current: i >> 1, total: 1000, message: `Packing f${i >> 1}` });
        }
        const before = document.getElementById('progress-value').textContent;
        return new Promise((resolve) => {
          requestAnimationFrame(() => {
            changes += observer.takeRecords().length;
            observer.disconnect();
            resolve({ before, changes });
          });
        });
      });
      // Nothing was drawn while the events came; the frame drew the last one, once.
      assert.deepEqual(drawn, { before: '0%', changes: 1 });
      assert.deepEqual(await progress(page), { hidden: false, label: 'Trabajando...', detail: 'Packing f1000', width: '100%', value: '100%' });
      assert.deepEqual(await updateBar(page), { hidden: false, width: '100%', value: '100%' });
    });
  });

  test('the end of an operation is drawn at once; progress queued before it is not drawn over it', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await page.evaluate(() => {
        window.__bridgeLog.emit('operation-progress', { current: 1, total: 4, message: 'Packing a' });
        finishProgress('Creado: /o.zorv');
      });
      const done = { hidden: false, label: 'Operación completada.', detail: 'Creado: /o.zorv', width: '100%', value: '100%' };
      assert.deepEqual(await progress(page), done);
      await h.frame(page);
      assert.deepEqual(await progress(page), done);
    });
  });

  test('a long path wraps inside the panel', async () => {
    await withPage({}, async (page) => {
      await started(page);
      const long = `/data/${'very-long-folder-name-without-spaces'.repeat(12)}/file.bin`;
      await h.emit(page, 'operation-progress', { current: 1, total: 2, message: `Packing ${long}` });
      const sizes = await page.evaluate(() => {
        const panel = document.getElementById('progress-panel');
        return [panel.scrollWidth, panel.clientWidth, document.documentElement.scrollWidth, window.innerWidth];
      });
      assert.ok(sizes[0] <= sizes[1] && sizes[2] <= sizes[3], String(sizes));
    });
  });
});

describe('archive operations', () => {
  const operations = [
    ['pack-button', 'compress', { 'pack-input': '/in/photos', 'pack-output': '/out/photos.zorv' }, 'pack',
      { input: '/in/photos', output: '/out/photos.zorv' }, 'Creado: /out/photos.zorv'],
    ['unpack-button', 'extract', { 'unpack-archive': '/a.zorv', 'unpack-destination': '/restored' }, 'unpack',
      { archive: '/a.zorv', destination: '/restored' }, 'Extraído en: /restored'],
    ['verify-button', 'inspect', { 'inspect-archive': '/a.zorv' }, 'verify', { archive: '/a.zorv' }, 'Verificación correcta.'],
  ];

  test('each button sends its command with exactly its arguments and shows the result', async () => {
    await withPage({}, async (page) => {
      await started(page);
      for (const [button, workspace, fields, command, args, result] of operations) {
        await page.evaluate((w) => openWorkspace(w), workspace);
        for (const [id, value] of Object.entries(fields)) await h.setField(page, id, value);
        await page.click(`#${button}`);
        const index = await h.pendingCall(page, command);
        assert.deepEqual((await h.calls(page))[index].args, args);
        assert.deepEqual(await operationButtonsEnabled(page), [false, false, false, false]);
        await h.frame(page);
        assert.deepEqual(await progress(page), { hidden: false, label: 'Trabajando...', detail: '', width: '0%', value: '0%' });
        await h.emit(page, 'operation-progress', { current: 1, total: 2, message: 'Packing x' });
        assert.equal((await progress(page)).value, '50%');
        await h.answer(page, index, result);
        await page.waitForFunction(() => !document.getElementById('pack-button').disabled);
        assert.deepEqual(await progress(page),
          { hidden: false, label: 'Operación completada.', detail: result, width: '100%', value: '100%' });
        assert.deepEqual(await h.status(page), { text: result, error: false });
        assert.deepEqual(await operationButtonsEnabled(page), [true, true, true, true]);
      }
    });
  });

  test('a new operation shows its working state in the status bar, not the last one\'s error', async () => {
    await withPage({}, async (page) => {
      await started(page);
      for (const [button, workspace, fields, command, , result] of operations) {
        await page.evaluate((w) => openWorkspace(w), workspace);
        for (const [id, value] of Object.entries(fields)) await h.setField(page, id, value);
        await page.click(`#${button}`);
        await h.refuse(page, await h.pendingCall(page, command), 'archive header is invalid or unsupported');
        await page.waitForFunction(() => document.getElementById('status-dot').classList.contains('error'));
        await page.click(`#${button}`);
        const index = await h.pendingCall(page, command);
        assert.deepEqual(await h.status(page), { text: 'Trabajando...', error: false }, command);
        await h.answer(page, index, result);
        await page.waitForFunction((r) => document.getElementById('status-text').textContent === r, result);
      }
    });
  });

  test('a second press while an operation runs sends nothing', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await h.setField(page, 'pack-input', '/in');
      await h.setField(page, 'pack-output', '/out.zorv');
      await page.evaluate(() => {
        document.getElementById('pack-button').click();
        document.getElementById('pack-button').click();
        // The busy flag holds even when a button is reached some other way.
        runOperation('verify', { archive: '/a.zorv' });
        runOperation('pack', { input: '/in', output: '/out.zorv' });
      });
      const index = await h.pendingCall(page, 'pack');
      await h.answer(page, index, 'Creado: /out.zorv');
      await page.waitForFunction(() => !document.getElementById('pack-button').disabled);
      const log = await h.calls(page);
      assert.deepEqual(log.filter((c) => !['initial_state', 'app_version'].includes(c.command)).map((c) => c.command), ['pack']);
    });
  });

  test('missing paths send nothing and show the error', async () => {
    await withPage({}, async (page) => {
      await started(page);
      for (const [button, workspace, fields] of [['pack-button', 'compress', { 'pack-input': '/in' }],
        ['unpack-button', 'extract', { 'unpack-destination': '/d' }], ['verify-button', 'inspect', {}],
        ['inspect-button', 'inspect', {}]]) {
        await page.evaluate((w) => openWorkspace(w), workspace);
        for (const [id, value] of Object.entries(fields)) await h.setField(page, id, value);
        await page.click(`#${button}`);
        assert.deepEqual(await h.status(page), { text: 'Selecciona las rutas necesarias.', error: true }, button);
      }
      assert.equal((await h.calls(page)).length, 2);
    });
  });

  test('a failure shows the backend text unchanged, hides the panel and frees the buttons', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await pressPack(page);
      const index = await h.pendingCall(page, 'pack');
      const text = 'refusing to overwrite existing file: /out.zorv';
      await h.refuse(page, index, text);
      await page.waitForFunction(() => !document.getElementById('pack-button').disabled);
      assert.deepEqual(await h.status(page), { text, error: true });
      assert.equal((await progress(page)).hidden, true);
      assert.deepEqual(await operationButtonsEnabled(page), [true, true, true, true]);
      // A language change puts the ready text and the green dot back.
      await page.click('.nav-item[data-page="settings"]');
      await page.selectOption('#language-select', 'en');
      assert.deepEqual(await h.status(page), { text: 'Ready', error: false });
    });
  });
});

describe('archive view', () => {
  const markupName = '<img src=x onerror="window.__owned=1">&nbsp;\u00a0<b>bold</b>.txt';
  const info = {
    version: 1, algorithm: 'ZSTD', original_size: 1536, compressed_size: 1048576,
    files: [
      { path: markupName, size: 1023, sha256: 'a'.repeat(64) },
      { path: 'city/night.jpg', size: 2 * 1024 ** 4, sha256: '0123456789abcdef'.repeat(4) },
    ],
  };

  // Names the archive in Archive Tools and presses Información; gives the inspection's call.
  async function pressInspect(page, archive) {
    await page.evaluate(() => openWorkspace('inspect'));
    await h.setField(page, 'inspect-archive', archive);
    await page.click('#inspect-button');
    return h.pendingCall(page, 'inspect_archive');
  }

  test('inspection fills the summary and the table; names holding markup show literally', async () => {
    await withPage({}, async (page) => {
      await started(page);
      const index = await pressInspect(page, '/a.zorv');
      assert.deepEqual((await h.calls(page))[index].args, { archive: '/a.zorv' });
      // Inspection is not an operation: no busy flag, no progress.
      assert.deepEqual(await operationButtonsEnabled(page), [true, true, true, true]);
      await h.answer(page, index, info);
      await page.waitForSelector('#archive-info:not(.hidden)');
      const view = await page.evaluate(() => ({
        summary: [...document.querySelectorAll('.archive-summary span')].map((s) => s.textContent),
        head: [...document.querySelectorAll('#archive-info thead th')].map((c) => c.textContent),
        rows: [...document.querySelectorAll('#archive-info tbody tr')].map((r) => [...r.cells].map((c) => c.textContent)),
        elements: document.querySelectorAll('#archive-info img, #archive-info b').length,
        owned: window.__owned,
      }));
      assert.deepEqual(view.summary, ['2 archivos', 'Original: 1.5 KB', 'Comprimido: 1.0 MB']);
      assert.deepEqual(view.head, ['Archivo', 'Original', 'SHA-256']);
      assert.deepEqual(view.rows, [
        [markupName, '1023 B', 'aaaaaaaaaaaaaaaa...'],
        ['city/night.jpg', '2048.0 GB', '0123456789abcdef...'],
      ]);
      assert.equal(view.elements, 0);
      assert.equal(view.owned, undefined);
      assert.deepEqual(await h.status(page), { text: 'Operación completada.', error: false });
      assert.equal((await progress(page)).hidden, true);
    });
  });

  test('an empty archive shows count 0 and the header row; a rejection keeps the block', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await h.answer(page, await pressInspect(page, '/empty.zorv'),
        { version: 1, algorithm: 'ZSTD', original_size: 0, compressed_size: 22, files: [] });
      await page.waitForSelector('#archive-info:not(.hidden)');
      const before = await page.innerHTML('#archive-info');
      assert.deepEqual(await page.$$eval('.archive-summary span', (s) => s.map((e) => e.textContent)),
        ['0 archivos', 'Original: 0 B', 'Comprimido: 22 B']);
      assert.equal(await page.$$eval('#archive-info tr', (r) => r.length), 1);

      await page.click('#inspect-button');
      await h.refuse(page, await h.pendingCall(page, 'inspect_archive'), 'archive header is invalid or unsupported');
      await page.waitForFunction(() => document.getElementById('status-dot').classList.contains('error'));
      assert.deepEqual(await h.status(page), { text: 'archive header is invalid or unsupported', error: true });
      assert.equal(await page.innerHTML('#archive-info'), before);
    });
  });

  test('long paths scroll the block sideways instead of wrapping', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await page.evaluate((name) => {
        openWorkspace('inspect');
        renderArchive({ original_size: 1, compressed_size: 1,
          files: [{ path: name, size: 1, sha256: 'f'.repeat(64) }] });
      }, `deep/${'folder-name '.repeat(40)}end.txt`);
      const facts = await page.evaluate(() => {
        const block = document.getElementById('archive-info');
        const cell = block.querySelector('td');
        return { scrolls: block.scrollWidth > block.clientWidth, oneLine: cell.getClientRects().length === 1 && cell.offsetHeight < 40 };
      });
      assert.deepEqual(facts, { scrolls: true, oneLine: true });
    });
  });

  // Answers the pending inspection with an archive of `count` entries made in the page: plain
  // names, one long path half-way, and now and then names in other scripts.
  async function answerManyEntries(page, index, count) {
    await page.evaluate(([i, n]) => {
      const files = Array.from({ length: n }, (_, k) => ({
        path: k === n >> 1 ? `deep/${'long-folder-name/'.repeat(12)}middle-${k}.txt`
          : k % 500 === 7 ? `中文文件夹/ملف عربي ${k}.txt` : `pkg${String(k % 97).padStart(3, '0')}/f${k}.txt`,
        size: k * 37,
        sha256: k.toString(16).padStart(8, '0').repeat(8),
      }));
      window.__bridgeLog.resolve(i, { version: 1, algorithm: 'ZSTD', original_size: 1, compressed_size: 1, files });
    }, [index, count]);
  }

  // The table's rows as the block shows them: drawn, and within its scrolled view.
  const tableFacts = () => {
    const block = document.getElementById('archive-info');
    const view = block.getBoundingClientRect();
    const top = view.top + block.clientTop;
    const rows = [...block.querySelectorAll('tbody tr:not(.archive-spacer)')];
    const shown = rows.filter((row) => {
      const box = row.getBoundingClientRect();
      return box.bottom > top && box.top < top + block.clientHeight;
    });
    return {
      drawn: rows.length,
      shown: shown.map((row) => row.cells[0].textContent),
      // From one row to the next: the same for every row, whatever faces its names take.
      pitches: [...new Set(rows.slice(1).map((row, k) => row.getBoundingClientRect().top - rows[k].getBoundingClientRect().top))],
      pitch: rows.length > 1 ? rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top : 0,
      scrollHeight: block.scrollHeight,
      clientHeight: block.clientHeight,
    };
  };

  test('a large archive draws only the rows near what the block shows; scrolling reaches every entry and keeps the columns', async () => {
    await withPage({}, async (page) => {
      await started(page);
      const count = 20000;
      await answerManyEntries(page, await pressInspect(page, '/big.zorv'), count);
      await page.waitForSelector('#archive-info:not(.hidden)');
      assert.equal(await page.textContent('.archive-summary span'), '20000 archivos');
      const first = await page.evaluate(tableFacts);
      assert.ok(first.drawn > first.shown.length && first.drawn < 200, JSON.stringify(first.drawn));
      assert.deepEqual(first.shown.slice(0, 2), ['pkg000/f0.txt', 'pkg001/f1.txt']);
      assert.equal(first.pitches.length, 1, JSON.stringify(first.pitches));
      // As high as all the rows: the block scrolls as far as the last one.
      const bodyTop = await page.evaluate(() => {
        const block = document.getElementById('archive-info');
        return block.querySelector('tbody tr').getBoundingClientRect().top - block.getBoundingClientRect().top - block.clientTop;
      });
      assert.ok(Math.abs(first.scrollHeight - (bodyTop + count * first.pitch)) <= 2, JSON.stringify({ bodyTop, ...first, shown: 0 }));

      // Once the columns have their widths, a screen at a time from the top to the end: every
      // entry shows, in order, and neither the table's width nor the block's sideways scroll
      // changes on the way (the long path half-way included).
      await page.waitForFunction(() => document.querySelector('#archive-info th').style.minWidth !== '');
      const sweep = await page.evaluate((pitch) => {
        const block = document.getElementById('archive-info');
        const table = block.querySelector('table');
        const widths = new Set();
        let last = -1;
        let seen = 0;
        let ordered = true;
        for (let top = 0; top < block.scrollHeight; top += block.clientHeight - pitch) {
          block.scrollTop = top;
          block.dispatchEvent(new Event('scroll'));
          const view = block.getBoundingClientRect().top + block.clientTop;
          for (const row of block.querySelectorAll('tbody tr:not(.archive-spacer)')) {
            const box = row.getBoundingClientRect();
            if (box.bottom <= view || box.top >= view + block.clientHeight) continue;
            const at = Number(/(\d+)\.txt$/.exec(row.cells[0].textContent)[1]);
            if (at <= last) continue;
            if (at !== last + 1) ordered = false;
            last = at;
            seen += 1;
          }
          widths.add(`${table.offsetWidth}/${block.scrollWidth}`);
        }
        return { seen, ordered, widths: [...widths] };
      }, first.pitch);
      assert.deepEqual(sweep, { seen: count, ordered: true, widths: sweep.widths.slice(0, 1) });

      // Real scrolling: the block's own scroll events draw the rows where it lands.
      await page.evaluate(() => {
        const block = document.getElementById('archive-info');
        block.scrollTop = block.scrollHeight;
      });
      await page.waitForFunction((n) => {
        const rows = document.querySelectorAll('#archive-info tbody tr:not(.archive-spacer)');
        return rows.length && rows[rows.length - 1].cells[0].textContent === `pkg${String((n - 1) % 97).padStart(3, '0')}/f${n - 1}.txt`;
      }, count);
      const end = await page.evaluate(tableFacts);
      assert.equal(end.shown[end.shown.length - 1], `pkg${String((count - 1) % 97).padStart(3, '0')}/f${count - 1}.txt`);
      assert.ok(end.drawn < 200, String(end.drawn));
    });
  });

  test('an archive answered while another page shows is laid out when Archive Tools shows', async () => {
    await withPage({}, async (page) => {
      await started(page);
      const index = await pressInspect(page, '/big.zorv');
      await page.click('.nav-item[data-page="settings"]');
      await answerManyEntries(page, index, 3000);
      await page.waitForFunction(() => document.querySelector('.archive-summary') !== null);
      await page.click('.nav-item[data-page="home"]');
      await page.waitForFunction(() => document.getElementById('archive-info').scrollHeight > 3000 * 30);
      const facts = await page.evaluate(tableFacts);
      assert.deepEqual(facts.shown.slice(0, 1), ['pkg000/f0.txt']);
      assert.ok(facts.drawn < 200, String(facts.drawn));
    });
  });

  // Fills Archive Tools' field through its browse button, as the chooser answers.
  async function browseInspect(page, path) {
    await page.click('#pick-inspect-archive');
    await h.answer(page, await h.pendingCall(page, 'pick_file'), path);
    await page.waitForFunction((p) => document.getElementById('inspect-archive').value === p, path);
  }

  async function inspectTwoEntries(page) {
    await page.click('#inspect-button');
    await h.answer(page, await h.pendingCall(page, 'inspect_archive'), info);
    await page.waitForSelector('#archive-info:not(.hidden)');
  }

  // Once the page's own work queued before this call has run, and a frame after it: an answer's
  // handler draws the table in a task after the answer's.
  const afterQueuedWork = (page) =>
    page.evaluate(() => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => resolve()), 0)));

  const tableGone = (page) => page.evaluate(() => {
    const block = document.getElementById('archive-info');
    return block.classList.contains('hidden') && block.children.length === 0;
  });

  test('a table shows only the archive it was read from', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await page.evaluate(() => openWorkspace('inspect'));
      // Another archive named through the browse button, then verified.
      await browseInspect(page, '/a.zorv');
      await inspectTwoEntries(page);
      await browseInspect(page, '/b.zorv');
      assert.equal(await tableGone(page), true);
      await page.click('#verify-button');
      await h.answer(page, await h.pendingCall(page, 'verify'), 'Verificación correcta.');
      await page.waitForFunction(() => !document.getElementById('verify-button').disabled);
      assert.equal(await tableGone(page), true);

      // The same archive verified: another operation of the workspace ran.
      await inspectTwoEntries(page);
      await page.click('#verify-button');
      assert.equal(await tableGone(page), true);
      await h.answer(page, await h.pendingCall(page, 'verify'), 'Verificación correcta.');
      await page.waitForFunction(() => !document.getElementById('verify-button').disabled);

      // A dropped archive names another one; dropping the same one again keeps the table.
      await inspectTwoEntries(page);
      await h.emit(page, 'drag-drop', { paths: ['/b.zorv'] });
      assert.equal(await tableGone(page), false);
      await h.emit(page, 'drag-drop', { paths: ['/c.zorv'] });
      assert.equal(await tableGone(page), true);
    });
  });

  test('an inspection answered after another archive was named, or after Verify, shows nothing', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await page.evaluate(() => openWorkspace('inspect'));
      await browseInspect(page, '/a.zorv');
      await page.click('#inspect-button');
      const first = await h.pendingCall(page, 'inspect_archive');
      await browseInspect(page, '/b.zorv');
      await h.answer(page, first, info);
      await afterQueuedWork(page);
      assert.equal(await tableGone(page), true);
      assert.deepEqual(await h.status(page), { text: 'Listo', error: false });

      await page.click('#inspect-button');
      const second = await h.pendingCall(page, 'inspect_archive');
      await page.click('#verify-button');
      const verifying = await h.pendingCall(page, 'verify');
      await h.refuse(page, second, 'archive header is invalid or unsupported');
      await afterQueuedWork(page);
      assert.equal(await tableGone(page), true);
      assert.deepEqual(await h.status(page), { text: 'Trabajando...', error: false });
      await h.answer(page, verifying, 'Verificación correcta.');
      await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Verificación correcta.');
    });
  });

  test('formatBytes and escapeHtml', async () => {
    await withPage({}, async (page) => {
      const sizes = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'],
        [1048576, '1.0 MB'], [2 * 1024 ** 4, '2048.0 GB'], [undefined, '0 B'], [1024 ** 3, '1.0 GB']];
      for (const [value, text] of sizes) {
        assert.equal(await page.evaluate((v) => formatBytes(v), value), text, String(value));
      }
      const escapes = [['a & b', 'a &amp; b'], ['<script>', '&lt;script&gt;'], ['"quoted" \'x\'', '"quoted" \'x\''],
        ['no\u00a0break', 'no&nbsp;break'], ['ñandú/ç', 'ñandú/ç']];
      for (const [value, text] of escapes) {
        assert.equal(await page.evaluate((v) => escapeHtml(v), value), text, value);
      }
    });
  });
});

describe('browse buttons', () => {
  const table = [
    ['pick-pack-input', 'pack-input', 'compress', 'file', 'pick_file', { zorvOnly: false },
      'Elige el archivo a comprimir', 'Choose the file to compress'],
    ['pick-pack-input', 'pack-input', 'compress', 'folder', 'pick_folder', { zorvOnly: false },
      'Elige la carpeta a comprimir', 'Choose the folder to compress'],
    ['pick-pack-output', 'pack-output', 'compress', null, 'save_archive', {},
      'Elige dónde guardar el archivo .zorv', 'Choose where to save the .zorv archive'],
    ['pick-unpack-archive', 'unpack-archive', 'extract', null, 'pick_file', { zorvOnly: true },
      'Elige el archivo .zorv a extraer', 'Choose the .zorv archive to extract'],
    ['pick-unpack-destination', 'unpack-destination', 'extract', null, 'pick_folder', {},
      'Elige la carpeta de destino', 'Choose the destination folder'],
    ['pick-inspect-archive', 'inspect-archive', 'inspect', null, 'pick_file', { zorvOnly: true },
      'Elige el archivo .zorv a revisar', 'Choose the .zorv archive to inspect'],
  ];

  test('each asks its dialog with its arguments, its title and the field\'s path; a path fills the field, null or a rejection empties it', async () => {
    await withPage({}, async (page) => {
      await started(page);
      for (const [button, field, workspace, kind, command, args, title] of table) {
        await page.evaluate((w) => openWorkspace(w), workspace);
        if (kind) await page.click(`[data-input-kind="${kind}"]`);
        await page.click(`#${button}`);
        let index = await h.pendingCall(page, command);
        assert.deepEqual((await h.calls(page))[index].args, { ...args, title, currentPath: '' }, button);
        await h.answer(page, index, '/chosen/path');
        await page.waitForFunction((f) => document.getElementById(f).value === '/chosen/path', field);

        // The next dialog opens where the chosen path lies.
        await page.click(`#${button}`);
        index = await h.pendingCall(page, command);
        assert.deepEqual((await h.calls(page))[index].args, { ...args, title, currentPath: '/chosen/path' }, button);
        await h.answer(page, index, null);
        await page.waitForFunction((f) => document.getElementById(f).value === '', field);
        assert.deepEqual(await h.status(page), { text: 'Listo', error: false });

        await h.setField(page, field, '/kept?');
        await page.click(`#${button}`);
        index = await h.pendingCall(page, command);
        await h.refuse(page, index, 'the dialog could not open');
        await page.waitForFunction((f) => document.getElementById(f).value === '', field);
        assert.deepEqual(await h.status(page), { text: 'the dialog could not open', error: true });
        await page.evaluate(() => setStatus('Listo'));
      }
    });
  });

  test('the titles follow the page\'s language', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await page.click('.nav-item[data-page="settings"]');
      await page.selectOption('#language-select', 'en');
      for (const [button, , workspace, kind, command, , , title] of table) {
        await page.evaluate((w) => openWorkspace(w), workspace);
        if (kind) await page.click(`[data-input-kind="${kind}"]`);
        await page.click(`#${button}`);
        const index = await h.pendingCall(page, command);
        assert.equal((await h.calls(page))[index].args.title, title, button);
        await h.answer(page, index, null);
      }
    });
  });
});

describe('drag and drop', () => {
  test('hover marks the drop zone; the first dropped path is routed by its extension', async () => {
    await withPage({}, async (page) => {
      await started(page);
      const dragging = () => page.evaluate(() => document.getElementById('drop-zone').classList.contains('dragging'));
      await h.emit(page, 'drag-hover', { hovering: true });
      assert.equal(await dragging(), true);
      await h.emit(page, 'drag-hover', { hovering: false });
      assert.equal(await dragging(), false);

      await page.click('.nav-item[data-page="account"]');
      await h.emit(page, 'drag-hover', { hovering: true });
      await h.emit(page, 'drag-drop', { paths: ['/photos/a.jpg', '/photos/b.zorv'] });
      assert.equal(await dragging(), false);
      assert.equal(await page.inputValue('#pack-input'), '/photos/a.jpg');
      assert.equal(await page.inputValue('#unpack-archive'), '');
      assert.ok(await page.isVisible('#workspace-compress'));
      assert.deepEqual(await h.status(page), { text: '/photos/a.jpg', error: false });

      await page.click('[data-input-kind="file"]');
      await h.emit(page, 'drag-drop', { paths: ['/photos/album'] });
      assert.equal(await page.inputValue('#pack-input'), '/photos/album');
      assert.equal(await page.evaluate(() => inputKind), 'file');

      await h.emit(page, 'drag-drop', { paths: ['/b/Old.Zorv'] });
      assert.equal(await page.inputValue('#unpack-archive'), '/b/Old.Zorv');
      assert.equal(await page.inputValue('#inspect-archive'), '/b/Old.Zorv');
      assert.ok(await page.isVisible('#workspace-extract'));

      await h.emit(page, 'drag-drop', { paths: [] });
      assert.equal(await page.textContent('#status-text'), '/b/Old.Zorv');
    });
  });
});

describe('updates', () => {
  async function checkWith(page, answerValue) {
    await page.click('.nav-item[data-page="updates"]');
    await page.click('#check-update-button');
    const index = await h.pendingCall(page, 'check_update');
    assert.equal(await page.isEnabled('#check-update-button'), false);
    await h.answer(page, index, answerValue);
    await page.waitForFunction(() => !document.getElementById('check-update-button').disabled);
  }

  const offer = { version: '0.5.0', installer_url: 'https://127.0.0.1:1/Zembrix-Setup-0.5.0.exe', notes: 'Faster <b>packing</b>.' };

  test('no newer version', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await checkWith(page, null);
      assert.equal(await page.textContent('#update-result'), 'Zembrix está actualizado.');
      assert.equal(await page.textContent('#check-update-button'), 'Buscar actualizaciones');
    });
  });

  test('an offer with notes, kept through a language change, then installed with progress', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await checkWith(page, offer);
      assert.equal(await page.textContent('#update-result'), 'Nueva versión disponible: Zembrix 0.5.0. Faster <b>packing</b>.');
      assert.equal(await page.$$eval('#update-result *', (e) => e.length), 0);
      assert.equal(await page.textContent('#check-update-button'), 'Descargar e instalar');
      await page.click('.nav-item[data-page="settings"]');
      await page.selectOption('#language-select', 'en');
      assert.equal(await page.textContent('#check-update-button'), 'Download and install');
      await page.selectOption('#language-select', 'es');
      assert.equal(await page.textContent('#check-update-button'), 'Descargar e instalar');
      await page.click('.nav-item[data-page="updates"]');

      await page.click('#check-update-button');
      const index = await h.pendingCall(page, 'install_update');
      assert.deepEqual((await h.calls(page))[index].args, { update: offer });
      assert.equal(await page.textContent('#update-result'), 'Descargando actualización...');
      assert.equal((await updateBar(page)).hidden, false);
      assert.equal(await page.isEnabled('#check-update-button'), false);
      for (const [current, total, percent] of [[65536, 262144, '25%'], [196608, 262144, '75%']]) {
        await h.emit(page, 'operation-progress', { current, total, message: 'Downloading update...' });
        assert.deepEqual(await updateBar(page), { hidden: false, width: percent, value: percent });
        const panel = await progress(page);
        assert.equal(panel.value, percent);
        assert.equal(panel.detail, 'Downloading update...');
      }
      await h.emit(page, 'operation-progress', { current: 4096, total: 0, message: 'Downloading update...' });
      assert.deepEqual(await updateBar(page), { hidden: false, width: '0%', value: '0%' });
    });
  });

  test('an offer without notes ends in ". "', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await checkWith(page, { ...offer, notes: null });
      assert.equal(await page.textContent('#update-result'), 'Nueva versión disponible: Zembrix 0.5.0. ');
    });
  });

  test('a failed install keeps the offer and does not look finished; a failed check shows in the result line only', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await checkWith(page, offer);
      await page.click('#check-update-button');
      const installing = await h.pendingCall(page, 'install_update');
      // The whole installer came, then its check refused it.
      await h.emit(page, 'operation-progress', { current: 262144, total: 262144, message: 'Downloading update...' });
      assert.deepEqual(await updateBar(page), { hidden: false, width: '100%', value: '100%' });
      const refused = "the installer's signature could not be verified: /tmp/Zembrix-Setup-0.5.0.exe";
      await h.refuse(page, installing, refused);
      await page.waitForFunction(() => !document.getElementById('check-update-button').disabled);
      assert.equal(await page.textContent('#update-result'), refused);
      assert.equal(await page.textContent('#check-update-button'), 'Descargar e instalar');
      await h.frame(page);
      assert.deepEqual(await updateBar(page), { hidden: true, width: '0%', value: '0%' });
      assert.equal((await progress(page)).hidden, true);
      // The next press installs again, with the same offer.
      await page.click('#check-update-button');
      const index = await h.pendingCall(page, 'install_update');
      assert.deepEqual((await h.calls(page))[index].args, { update: offer });
      assert.equal((await h.calls(page)).filter((c) => c.command === 'check_update').length, 1);
    });
    await withPage({}, async (page) => {
      await started(page);
      await page.click('.nav-item[data-page="updates"]');
      await page.click('#check-update-button');
      await h.refuse(page, await h.pendingCall(page, 'check_update'), 'failed to parse update manifest');
      await page.waitForFunction(() => !document.getElementById('check-update-button').disabled);
      assert.equal(await page.textContent('#update-result'), 'failed to parse update manifest');
      assert.deepEqual(await h.status(page), { text: 'Listo', error: false });
      assert.equal(await page.textContent('#check-update-button'), 'Buscar actualizaciones');
    });
  });
});

describe('the keyboard after an operation', () => {
  const focused = (page) => page.evaluate(() => (document.activeElement ? document.activeElement.id || document.activeElement.tagName : null));

  test('the button that started an operation has the focus again when it ends, and Enter presses it', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await pressPack(page);
      let index = await h.pendingCall(page, 'pack');
      // Disabled, the button loses the focus to the page; Chromium moves it at its next frame.
      await page.waitForFunction(() => document.activeElement === document.body);
      assert.equal(await focused(page), 'BODY');
      await h.answer(page, index, 'Creado: /out.zorv');
      await page.waitForFunction(() => document.activeElement === document.getElementById('pack-button'));
      await page.keyboard.press('Enter');
      index = await h.pendingCall(page, 'pack');
      await h.refuse(page, index, 'refusing to overwrite existing file: /out.zorv');
      await page.waitForFunction(() => document.activeElement === document.getElementById('pack-button'));

      // Started from the keyboard, and ending in a failure, all the same.
      await page.evaluate(() => openWorkspace('inspect'));
      await h.setField(page, 'inspect-archive', '/a.zorv');
      await page.focus('#verify-button');
      await page.keyboard.press('Enter');
      index = await h.pendingCall(page, 'verify');
      await h.refuse(page, index, 'archive header is invalid or unsupported');
      await page.waitForFunction(() => document.activeElement === document.getElementById('verify-button'));
    });
  });

  test('a focus the user moved meanwhile stays where it is', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await pressPack(page);
      const index = await h.pendingCall(page, 'pack');
      await page.click('[data-input-kind="folder"]');
      await h.answer(page, index, 'Creado: /out.zorv');
      await page.waitForFunction(() => !document.getElementById('pack-button').disabled);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.inputKind), 'folder');
    });
  });

  test('the update button has the focus again after a check', async () => {
    await withPage({}, async (page) => {
      await started(page);
      await page.click('.nav-item[data-page="updates"]');
      await page.click('#check-update-button');
      await h.answer(page, await h.pendingCall(page, 'check_update'), null);
      await page.waitForFunction(() => document.activeElement === document.getElementById('check-update-button'));
    });
  });
});

describe('before the first paint', () => {
  // initial_state stays unanswered: what shows is what the page shows before its start-up.
  const pending = { answers: {} };
  const state = (page) => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    shown: getComputedStyle(document.body).visibility,
    font: [...document.fonts].some((face) => face.family.replace(/'/g, '') === 'Quicksand' && face.status === 'loaded'),
  }));
  const shown = (page) => page.waitForFunction(() => getComputedStyle(document.body).visibility === 'visible');

  test('the theme the program seeds is in place, and the page shows only in its own face', async () => {
    for (const [seedTheme, colorScheme, theme] of [['dark', 'light', 'dark'], ['light', 'dark', 'light'],
      ['system', 'dark', 'dark'], [undefined, 'dark', 'dark'], [undefined, 'light', 'light']]) {
      await withPage({ bridge: { ...pending, seedTheme }, colorScheme }, async (page) => {
        await shown(page);
        assert.deepEqual(await state(page), { theme, shown: 'visible', font: true }, `${seedTheme} on ${colorScheme}`);
        assert.deepEqual((await h.calls(page)).map((c) => [c.command, c.settled]), [['initial_state', false]]);
      });
    }
  });

  test('a stored theme wins over the seeded one (screenshot)', async () => {
    const context = await shared.browser.newContext({ colorScheme: 'light' });
    await withPage({ context, bridge: { answers: spanishStart } }, async (page) => {
      await started(page);
      await page.evaluate(() => applyTheme('dark'));
    });
    await withPage({ context, bridge: { ...pending, seedTheme: 'light' } }, async (page) => {
      await shown(page);
      assert.deepEqual(await state(page), { theme: 'dark', shown: 'visible', font: true });
      await page.screenshot({ path: h.artifactPath('page-before-start-up-dark.png') });
    });
    await context.close();
  });
});
