// The real Zembrix driven through WebKitWebDriver under Xvfb: start-up from the settings file
// and the command line, the archive operations on real files, the native file chooser,
// updates from a server on 127.0.0.1, the desktop's theme, and the layout in its web view.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const d = require('./support/desktop');
const h = require('./support/harness');
const { texts } = require('./support/texts');

const missing = [[d.appPath, 'the Zembrix program (ZEMBRIX_APP)'], [d.cliPath, 'zembrix_cli (ZEMBRIX_CLI)']]
  .filter(([file]) => !file || !fs.existsSync(file)).map(([, what]) => what);
const skip = missing.length ? `not built: ${missing.join(', ')}` : false;

let desktop;
before(async () => {
  if (!skip) desktop = await d.startDesktop();
});
after(async () => {
  if (desktop) await desktop.stop();
});

// One home per test; the app is started in it as often as the test needs.
async function withApp(options, body) {
  const home = options.home || new d.Home();
  if (options.prepare) options.prepare(home);
  const app = await d.startApp(desktop, home, options);
  try {
    await body(app, home);
  } finally {
    await app.close();
    if (!options.home) home.remove();
  }
}

function status(app) {
  return app.execute(() => ({
    text: document.getElementById('status-text').textContent,
    error: document.getElementById('status-dot').classList.contains('error'),
  }));
}

function setField(app, id, value) {
  return app.execute((i, v) => {
    document.getElementById(i).value = v;
  }, id, value);
}

// As the Settings page's select does it.
async function chooseLanguage(app, code) {
  await app.click('.nav-item[data-page="settings"]');
  await app.execute((c) => {
    const select = document.getElementById('language-select');
    select.value = c;
    select.dispatchEvent(new Event('change'));
  }, code);
}

function storage(app) {
  return app.execute(() => [localStorage.getItem('zembrix-language'), localStorage.getItem('zembrix-theme')]);
}

// Records every state the progress displays pass through, from now on.
function recordProgress(app) {
  return app.execute(() => {
    window.__progressSeen = [];
    const take = () => {
      const entry = {
        hidden: document.getElementById('progress-panel').classList.contains('hidden'),
        label: document.getElementById('progress-label').textContent,
        detail: document.getElementById('progress-detail').textContent,
        value: document.getElementById('progress-value').textContent,
        update: document.getElementById('update-progress-value').textContent,
        updateHidden: document.getElementById('update-progress').classList.contains('hidden'),
      };
      const last = window.__progressSeen[window.__progressSeen.length - 1];
      if (!last || JSON.stringify(last) !== JSON.stringify(entry)) window.__progressSeen.push(entry);
    };
    const observer = new MutationObserver(take);
    for (const id of ['progress-panel', 'update-progress']) {
      observer.observe(document.getElementById(id), { subtree: true, childList: true, characterData: true, attributes: true });
    }
  });
}

function progressSeen(app) {
  return app.execute(() => window.__progressSeen);
}

// Records every progress event the page's listeners get, from now on.
function recordEvents(app) {
  return app.execute(() => {
    window.__eventsSeen = [];
    window.__ZEMBRIX__.listen('operation-progress', (event) => window.__eventsSeen.push(event.payload));
  });
}

function eventsSeen(app) {
  return app.execute(() => window.__eventsSeen);
}

// From now on the page's calls of `held` stay on their way to the program, exactly as the page
// sent them, until releaseCommands lets them go; the name of every command the page sends is
// kept in order. The program then gets what the user's presses sent, only later: the page is
// waiting for its reply meanwhile, as it does while the program works.
function holdCommands(app, held) {
  return app.execute((names) => {
    const channel = Object.getPrototypeOf(window.webkit.messageHandlers.zembrix);
    const post = channel.postMessage;
    const waiting = [];
    window.__commands = {
      sent: [],
      release: () => waiting.splice(0).forEach(([handler, text]) => post.call(handler, text)),
    };
    channel.postMessage = function postMessage(text) {
      const { command } = JSON.parse(text);
      window.__commands.sent.push(command);
      if (names.includes(command)) waiting.push([this, text]);
      else post.call(this, text);
    };
  }, held);
}

function commandsSent(app) {
  return app.execute(() => window.__commands.sent);
}

function releaseCommands(app) {
  return app.execute(() => window.__commands.release());
}

function operationButtonsEnabled(app) {
  return app.execute(() =>
    ['pack-button', 'unpack-button', 'verify-button', 'inspect-button'].map((id) => !document.getElementById(id).disabled));
}

// Records each later change of the view's light or dark preference. The page's own listener
// heard of a change in the same turn, before this one: once a change shows here, the page has
// answered it.
function watchPreference(app) {
  return app.execute(() => {
    window.__preference = [];
    window.matchMedia('(prefers-color-scheme: dark)')
      .addEventListener('change', (event) => window.__preference.push(event.matches ? 'dark' : 'light'));
  });
}

function preferenceSeen(app, preference) {
  return app.waitFor((p) => window.__preference[window.__preference.length - 1] === p, [preference],
    { what: `the view to learn of the ${preference} preference` });
}

async function operationDone(app) {
  await app.waitFor(() => !document.getElementById('pack-button').disabled &&
    !document.getElementById('verify-button').disabled, [], { what: 'the operation to end' });
}

function percents(seen, key = 'value') {
  return seen.map((entry) => parseInt(entry[key], 10));
}


// Goes through the archive table a screen at a time from the top to the end, as its scroll
// events would draw it, and gives the rows shown on the way (each once, in the order shown, as
// the texts of their cells), every width the table and the block's sideways scroll had, and
// every distance from one drawn row to the next.
function sweepArchiveTable(app) {
  return app.execute(() => {
    const block = document.getElementById('archive-info');
    const table = block.querySelector('table');
    const rows = () => [...block.querySelectorAll('tbody tr:not(.archive-spacer)')];
    const pitch = rows()[1].getBoundingClientRect().top - rows()[0].getBoundingClientRect().top;
    const shown = [];
    const widths = new Set();
    const pitches = new Set();
    let most = 0;
    for (let top = 0; top < block.scrollHeight; top += block.clientHeight - pitch) {
      block.scrollTop = top;
      block.dispatchEvent(new Event('scroll'));
      const view = block.getBoundingClientRect().top + block.clientTop;
      const drawn = rows();
      most = Math.max(most, drawn.length);
      drawn.slice(1).forEach((row, k) => pitches.add(row.getBoundingClientRect().top - drawn[k].getBoundingClientRect().top));
      for (const row of drawn) {
        const box = row.getBoundingClientRect();
        if (box.bottom <= view || box.top >= view + block.clientHeight) continue;
        const cells = [...row.cells].map((cell) => cell.textContent);
        if (!shown.slice(-40).some((other) => other[0] === cells[0])) shown.push(cells);
      }
      widths.add(`${table.offsetWidth}/${block.scrollWidth}`);
    }
    return { shown, widths: [...widths], pitches: [...pitches], most };
  });
}

describe('Zembrix in its web view', { skip }, () => {
  describe('start-up', () => {
    test('nothing stored: Spanish and the desktop theme; both keys stored', async () => {
      await withApp({}, async (app) => {
        assert.deepEqual(await status(app), { text: 'Listo', error: false });
        assert.equal(await app.execute(() => document.documentElement.lang), 'es');
        assert.equal(await app.execute(() => document.documentElement.dataset.theme), 'light');
        assert.deepEqual(await storage(app), ['es', 'system']);
        assert.equal(await app.execute(() => typeof window.__ZEMBRIX__.invoke), 'function');
        // What the program seeded for the first paint, before the page asked.
        assert.equal(await app.execute(() => window.__ZEMBRIX_THEME__), 'system');
      });
    });

    test('English and dark from the settings file; the stored keys win on the next start', async () => {
      const home = new d.Home();
      try {
        await withApp({ home, prepare: (h2) => h2.writeSettings('english', 'dark') }, async (app) => {
          assert.equal(await app.execute(() => document.documentElement.lang), 'en');
          assert.equal(await app.execute(() => document.documentElement.dataset.theme), 'dark');
          assert.equal(await app.execute(() => document.getElementById('status-text').textContent), 'Ready');
          assert.deepEqual(await storage(app), ['en', 'dark']);
          assert.equal(await app.execute(() => window.__ZEMBRIX_THEME__), 'dark');
        });
        home.writeSettings('spanish_latam', 'light');
        await withApp({ home }, async (app) => {
          assert.equal(await app.execute(() => document.documentElement.lang), 'en');
          assert.equal(await app.execute(() => document.documentElement.dataset.theme), 'dark');
          // A choice made in the page also survives a restart.
          await app.click('.nav-item[data-page="settings"]');
          await app.click('button[data-theme="light"]');
        });
        await withApp({ home }, async (app) => {
          assert.equal(await app.execute(() => document.documentElement.dataset.theme), 'light');
        });
      } finally {
        home.remove();
      }
    });

    test('a .zorv on the command line opens Extract with it', async () => {
      const home = new d.Home();
      const archive = home.file('Backup.ZORV');
      fs.writeFileSync(archive, 'not read at start');
      try {
        await withApp({ home, args: ['--unknown-flag', home.file('notes.txt'), archive] }, async (app) => {
          await app.waitFor(() => document.getElementById('unpack-archive').value !== '');
          const shown = await app.execute(() => [document.getElementById('unpack-archive').value,
            document.getElementById('inspect-archive').value, document.getElementById('workspace-extract').classList.contains('active')]);
          assert.deepEqual(shown, [archive, archive, true]);
          assert.deepEqual(await status(app), { text: archive, error: false });
        });
      } finally {
        home.remove();
      }
    });
  });

  describe('archive operations on real files', () => {
    test('compress, extract, verify and inspect, with progress, results and the busy rule', async () => {
      await withApp({}, async (app, home) => {
        const input = home.file('tree');
        const files = d.makeTree(input);
        const output = home.file('tree.zorv');

        await setField(app, 'pack-input', input);
        await setField(app, 'pack-output', output);
        await recordProgress(app);
        await recordEvents(app);
        await holdCommands(app, ['pack']);
        await app.click('#pack-button');
        // The pack is on its way and the page waits for it: the operation buttons are off.
        assert.deepEqual(await commandsSent(app), ['pack']);
        assert.deepEqual(await operationButtonsEnabled(app), [false, false, false, false]);
        // A second press, by the pointer and by a script, meets a disabled button and sends
        // nothing; had one reached the program, its pack would meet the first one's output and
        // the status would end red.
        await app.click('#pack-button');
        await app.execute(() => document.getElementById('pack-button').click());
        assert.deepEqual(await commandsSent(app), ['pack']);
        // The panel shows the work started once the next frame has drawn it.
        await app.waitFor(() => !document.getElementById('progress-panel').classList.contains('hidden'), [],
          { what: 'the progress panel' });
        await releaseCommands(app);
        await operationDone(app);
        assert.deepEqual(await commandsSent(app), ['pack']);
        assert.deepEqual(await status(app), { text: `Creado: ${output}`, error: false });
        assert.ok(fs.existsSync(output));
        const seen = await progressSeen(app);
        const values = percents(seen);
        assert.deepEqual(values, [...values].sort((a, b) => a - b), 'percentages only grow');
        assert.equal(seen[0].label, 'Trabajando...');
        // Every event reached the page's listeners, in order, however few frames drew them.
        const events = await eventsSeen(app);
        const count = Object.keys(files).length;
        assert.equal(events.length, 2 * count);
        events.forEach((event, i) => {
          assert.equal(event.total, count);
          assert.equal(event.current, (i + 1) >> 1);
          assert.ok(event.message.startsWith(i % 2 === 0 ? 'Packing ' : 'Packed '), event.message);
        });
        assert.deepEqual(seen[seen.length - 1],
          { hidden: false, label: 'Operación completada.', detail: `Creado: ${output}`, value: '100%', update: '0%', updateHidden: true });

        // Extract into a new folder.
        const destination = home.file('restored');
        await app.click('.workspace-tab[data-workspace="extract"]');
        await setField(app, 'unpack-archive', output);
        await setField(app, 'unpack-destination', destination);
        await app.click('#unpack-button');
        await operationDone(app);
        assert.deepEqual(await status(app), { text: `Extraído en: ${destination}`, error: false });
        for (const [name, bytes] of Object.entries(files)) {
          assert.ok(fs.readFileSync(path.join(destination, name)).equals(bytes), name);
        }

        // Extracting again is refused by the engine: its text, red dot, panel hidden.
        await app.click('#unpack-button');
        await operationDone(app);
        const refused = await status(app);
        assert.equal(refused.error, true);
        assert.match(refused.text, /^refusing to overwrite existing file: /);
        assert.equal(await app.execute(() => document.getElementById('progress-panel').classList.contains('hidden')), true);

        // Verify and inspect.
        await app.click('.workspace-tab[data-workspace="inspect"]');
        await setField(app, 'inspect-archive', output);
        await app.click('#verify-button');
        await operationDone(app);
        assert.deepEqual(await status(app), { text: 'Verificación correcta.', error: false });

        await app.click('#inspect-button');
        await app.waitFor(() => !document.getElementById('archive-info').classList.contains('hidden'));
        const view = await app.execute(() => ({
          summary: [...document.querySelectorAll('.archive-summary span')].map((s) => s.textContent),
          elements: document.querySelectorAll('#archive-info img').length,
          owned: window.__owned === undefined ? null : window.__owned,
        }));
        view.rows = (await sweepArchiveTable(app)).shown;
        assert.deepEqual(await status(app), { text: 'Operación completada.', error: false });
        assert.equal(view.summary[0], `${Object.keys(files).length} archivos`);
        const byPath = new Map(view.rows.map((row) => [row[0], row]));
        assert.equal(byPath.size, Object.keys(files).length);
        const format = (n) => app.execute((v) => formatBytes(v), n);
        for (const [name, bytes] of Object.entries(files)) {
          const row = byPath.get(name);
          assert.ok(row, `row for ${name}`);
          assert.equal(row[1], await format(bytes.length), name);
          assert.equal(row[2], `${d.sha256(path.join(input, name)).slice(0, 16)}...`, name);
        }
        assert.equal(byPath.get('nested/data.bin')[1], '300.0 KB');
        assert.ok(byPath.has(d.markupName));
        assert.equal(view.elements, 0);
        assert.equal(view.owned, null);
      });
    });

    test('a large archive shows its first rows at once and scrolls through every entry, its columns in place (screenshots)', async () => {
      await withApp({}, async (app, home) => {
        const archive = home.file('many.zorv');
        // Some 1.3 MB of JSON: the answer's entries come to the page in slices.
        const long = d.makeManyFiles(home.file('many'), 10000);
        await d.cliPack(home.file('many'), archive);
        const entries = await d.cliEntries(archive);
        await app.setViewport(1100, 760);
        await app.click('.workspace-tab[data-workspace="inspect"]');
        await setField(app, 'inspect-archive', archive);
        await app.click('#inspect-button');
        await app.waitFor(() => !document.getElementById('archive-info').classList.contains('hidden'), [], { what: 'the table' });
        const start = await app.execute(() => ({
          summary: document.querySelector('.archive-summary span').textContent,
          drawn: document.querySelectorAll('#archive-info tbody tr:not(.archive-spacer)').length,
          first: document.querySelector('#archive-info tbody tr:not(.archive-spacer) td').textContent,
        }));
        assert.deepEqual(start, { summary: `${entries.length} archivos`, drawn: start.drawn, first: entries[0] });
        assert.ok(start.drawn < 200, String(start.drawn));
        await app.execute(() => document.getElementById('archive-info').scrollIntoView({ block: 'center' }));
        await app.settled();
        await app.screenshot(h.artifactPath('zembrix-archive-many-top.png'));

        // The columns have their widths once every entry is measured; from then on the sweep
        // sees the same widths all the way, the long path's included.
        await app.waitFor(() => document.querySelector('#archive-info th').style.minWidth !== '', [], { what: 'the column widths' });
        const sweep = await sweepArchiveTable(app);
        assert.deepEqual(sweep.shown.map(([name]) => name), entries);
        assert.equal(sweep.widths.length, 1, JSON.stringify(sweep.widths));
        assert.equal(sweep.pitches.length, 1, JSON.stringify(sweep.pitches));
        assert.ok(sweep.most < 200, String(sweep.most));

        // Scrolled as a user does, the block's own events draw where it lands.
        const longAt = entries.indexOf(long.split(path.sep).join('/'));
        assert.ok(longAt >= 0);
        await app.execute((at) => {
          const block = document.getElementById('archive-info');
          const rows = block.querySelectorAll('tbody tr:not(.archive-spacer)');
          const pitch = rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top;
          block.scrollTop = 0;
          block.scrollTop = at * pitch;
        }, longAt);
        await app.waitFor((name) => [...document.querySelectorAll('#archive-info tbody td:first-child')].some((c) => c.textContent === name),
          [entries[longAt]], { what: 'the long path' });
        await app.settled();
        await app.screenshot(h.artifactPath('zembrix-archive-many-long-path.png'));
        await app.execute(() => {
          const block = document.getElementById('archive-info');
          block.scrollTop = block.scrollHeight;
        });
        await app.waitFor((name) => {
          const cells = [...document.querySelectorAll('#archive-info tbody td:first-child')];
          return cells.length > 0 && cells[cells.length - 1].textContent === name;
        }, [entries[entries.length - 1]], { what: 'the last entry' });
        await app.settled();
        await app.screenshot(h.artifactPath('zembrix-archive-many-end.png'));
      });
    });

    test('a table goes when another archive is chosen or verified, and an answer that comes after is not shown (screenshot)', async () => {
      await withApp({}, async (app, home) => {
        const first = home.file('first.zorv');
        const second = home.file('second.zorv');
        d.makeTree(home.file('first'));
        d.makeScriptsTree(home.file('second'));
        await d.cliPack(home.file('first'), first);
        await d.cliPack(home.file('second'), second);
        const tableOf = () => app.execute(() => {
          const block = document.getElementById('archive-info');
          if (block.classList.contains('hidden')) return null;
          return [...block.querySelectorAll('tbody tr:not(.archive-spacer)')].map((r) => r.cells[0].textContent);
        });
        const choose = async (archive) => {
          const windows = await d.visibleWindows(desktop.display);
          await app.click('#pick-inspect-archive');
          await d.answerChooser(desktop.display, windows, archive);
          await app.waitFor((a) => document.getElementById('inspect-archive').value === a, [archive], { what: 'the chosen archive' });
        };
        const inspect = async () => {
          await app.click('#inspect-button');
          await app.waitFor(() => document.getElementById('status-text').textContent === 'Operación completada.'
            && !document.getElementById('archive-info').classList.contains('hidden'), [], { what: 'the table' });
        };

        await app.click('.workspace-tab[data-workspace="inspect"]');
        await choose(first);
        await inspect();
        assert.equal((await tableOf())[0], (await d.cliEntries(first))[0]);
        await choose(second);
        assert.equal(await tableOf(), null);
        await app.click('#verify-button');
        await operationDone(app);
        assert.deepEqual(await status(app), { text: 'Verificación correcta.', error: false });
        assert.equal(await tableOf(), null);
        await app.settled();
        await app.screenshot(h.artifactPath('zembrix-archive-verified-other.png'));

        // Verifying the archive the table shows is another operation of the workspace.
        await inspect();
        assert.deepEqual([...(await tableOf())].sort(), [...d.scriptNames].sort());
        await app.click('#verify-button');
        await operationDone(app);
        assert.equal(await tableOf(), null);

        // The answer to an inspection of the second archive comes after the first was chosen.
        await holdCommands(app, ['inspect_archive']);
        await app.click('#inspect-button');
        await choose(first);
        await app.execute(() => {
          const parse = JSON.parse;
          window.__settled = 0;
          JSON.parse = function counting(...args) {
            const value = parse.apply(this, args);
            if (Array.isArray(value)) window.__settled += value.filter((m) => Array.isArray(m) && m[0] === 'settle').length;
            return value;
          };
        });
        const before = await status(app);
        await releaseCommands(app);
        await app.waitFor(() => window.__settled > 0, [], { what: 'the inspection\'s answer' });
        // The answer's handler goes on in a task of its own, queued before this one.
        await app.executeAsync(() => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => resolve(true)), 0)));
        assert.equal(await tableOf(), null);
        assert.deepEqual(await status(app), before);
      });
    });

    test('a new operation shows its working state in the status bar, not the last one\'s error', async () => {
      await withApp({}, async (app, home) => {
        const bogus = home.file('bogus.zorv');
        fs.writeFileSync(bogus, 'this is not an archive');
        const cases = [
          ['compress', { 'pack-input': home.file('absent'), 'pack-output': home.file('x.zorv') }, 'pack-button', 'pack'],
          ['extract', { 'unpack-archive': bogus, 'unpack-destination': home.file('out') }, 'unpack-button', 'unpack'],
          ['inspect', { 'inspect-archive': bogus }, 'verify-button', 'verify'],
        ];
        for (const [workspace, fields, button, command] of cases) {
          await app.click(`.workspace-tab[data-workspace="${workspace}"]`);
          for (const [id, value] of Object.entries(fields)) await setField(app, id, value);
          await app.click(`#${button}`);
          await operationDone(app);
          assert.equal((await status(app)).error, true, command);
          await holdCommands(app, [command]);
          await app.click(`#${button}`);
          assert.deepEqual(await status(app), { text: 'Trabajando...', error: false }, command);
          if (command === 'pack') {
            await app.settled();
            await app.screenshot(h.artifactPath('zembrix-status-working.png'));
          }
          await releaseCommands(app);
          await operationDone(app);
          assert.equal((await status(app)).error, true, command);
        }
      });
    });

    test('names in every script fill the archive table (screenshot)', async () => {
      await withApp({}, async (app, home) => {
        const archive = home.file('scripts.zorv');
        d.makeScriptsTree(home.file('scripts'));
        await d.cliPack(home.file('scripts'), archive);
        await app.setViewport(1100, 900);
        await app.click('.workspace-tab[data-workspace="inspect"]');
        await setField(app, 'inspect-archive', archive);
        await app.click('#inspect-button');
        await app.waitFor(() => !document.getElementById('archive-info').classList.contains('hidden'));
        const names = await app.execute(() => [...document.querySelectorAll('#archive-info tbody tr:not(.archive-spacer)')].map((r) => r.cells[0].textContent));
        assert.deepEqual([...names].sort(), [...d.scriptNames].sort());
        await app.execute(() => document.getElementById('archive-info').scrollIntoView());
        await app.settled();
        await app.screenshot(h.artifactPath('zembrix-archive-scripts.png'));
        await app.execute(() => document.querySelector('#archive-info tbody tr:last-child').scrollIntoView());
        await app.settled();
        await app.screenshot(h.artifactPath('zembrix-archive-scripts-end.png'));
      });
    });

    test('failures show the backend text exactly', async () => {
      await withApp({}, async (app, home) => {
        const absent = home.file('absent');
        await setField(app, 'pack-input', absent);
        await setField(app, 'pack-output', home.file('x.zorv'));
        await app.click('#pack-button');
        await operationDone(app);
        assert.deepEqual(await status(app), { text: `input path does not exist: ${absent}`, error: true });

        // The inspection first, while the status still shows the pack's failure: its own text
        // replaces it once the reply is in.
        const bogus = home.file('bogus.zorv');
        fs.writeFileSync(bogus, 'this is not an archive');
        await app.click('.workspace-tab[data-workspace="inspect"]');
        await setField(app, 'inspect-archive', bogus);
        await app.click('#inspect-button');
        await app.waitFor(() => !document.getElementById('status-text').textContent.startsWith('input path does not exist'),
          [], { what: 'the inspection to end' });
        assert.deepEqual(await status(app), { text: 'archive header is invalid or unsupported', error: true });
        assert.equal(await app.execute(() => document.getElementById('archive-info').classList.contains('hidden')), true);
        await app.click('#verify-button');
        await operationDone(app);
        assert.deepEqual(await status(app), { text: 'archive header is invalid or unsupported', error: true });

        await app.click('.workspace-tab[data-workspace="compress"]');
        await setField(app, 'pack-input', '');
        await app.click('#pack-button');
        assert.deepEqual(await status(app), { text: 'Selecciona las rutas necesarias.', error: true });
      });
    });
  });

  describe('browse buttons and the native file chooser', () => {
    test('a typed path fills the field; cancelling the chooser empties it', async () => {
      await withApp({}, async (app, home) => {
        const archive = home.file('chosen.zorv');
        d.makeTree(home.file('src'));
        await d.cliPack(home.file('src'), archive);

        await app.click('.workspace-tab[data-workspace="extract"]');
        let windows = await d.visibleWindows(desktop.display);
        await app.click('#pick-unpack-archive');
        await d.answerChooser(desktop.display, windows, archive);
        await app.waitFor(() => document.getElementById('unpack-archive').value !== '', [], { what: 'the chosen archive' });
        assert.equal(await app.execute(() => document.getElementById('unpack-archive').value), archive);

        windows = await d.visibleWindows(desktop.display);
        await app.click('#pick-unpack-destination');
        await setField(app, 'unpack-destination', '/left/over');
        await d.answerChooser(desktop.display, windows, null);
        await app.waitFor(() => document.getElementById('unpack-destination').value === '', [], { what: 'the emptied field' });
        assert.deepEqual(await status(app), { text: 'Listo', error: false });

        await app.click('.workspace-tab[data-workspace="compress"]');
        windows = await d.visibleWindows(desktop.display);
        const output = home.file('saved.zorv');
        await app.click('#pick-pack-output');
        await d.answerChooser(desktop.display, windows, output);
        await app.waitFor(() => document.getElementById('pack-output').value !== '', [], { what: 'the save path' });
        assert.equal(await app.execute(() => document.getElementById('pack-output').value), output);
      });
    });

    test('each dialog says what it chooses, in the page\'s language, and opens where the field\'s path lies, else at home', async () => {
      await withApp({}, async (app, home) => {
        fs.mkdirSync(home.file('sub'));
        for (const name of [path.join(home.root, 'in-home.zorv'), home.file('sub', 'first.zorv'), home.file('sub', 'second.zorv')]) {
          fs.writeFileSync(name, 'an archive');
        }
        fs.mkdirSync(home.file('restored'));
        const browse = async (button, field, answer) => {
          const windows = await d.visibleWindows(desktop.display);
          await app.click(`#${button}`);
          const title = await d.answerChooser(desktop.display, windows, answer);
          // The field takes the answer once the dialog has given it.
          await app.waitFor((f, a) => document.getElementById(f).value.endsWith(a), [field, path.basename(answer)],
            { what: `the path of ${button}` });
          return [title, await app.execute((f) => document.getElementById(f).value, field)];
        };

        await app.click('.workspace-tab[data-workspace="extract"]');
        // A name alone is taken in the folder the dialog shows: home while the field is empty,
        // the folder of the field's path once it holds one.
        assert.deepEqual(await browse('pick-unpack-archive', 'unpack-archive', 'in-home.zorv'),
          ['Elige el archivo .zorv a extraer', path.join(home.root, 'in-home.zorv')]);
        await setField(app, 'unpack-archive', home.file('sub', 'first.zorv'));
        assert.deepEqual(await browse('pick-unpack-archive', 'unpack-archive', 'second.zorv'),
          ['Elige el archivo .zorv a extraer', home.file('sub', 'second.zorv')]);

        await chooseLanguage(app, 'en');
        await app.click('.nav-item[data-page="home"]');
        await app.click('.workspace-tab[data-workspace="extract"]');
        // A folder typed into the folder dialog is taken.
        assert.deepEqual(await browse('pick-unpack-destination', 'unpack-destination', home.file('restored')),
          ['Choose the destination folder', home.file('restored')]);

        await app.click('.workspace-tab[data-workspace="compress"]');
        await setField(app, 'pack-output', home.file('sub', 'new.zorv'));
        const windows = await d.visibleWindows(desktop.display);
        await app.click('#pick-pack-output');
        assert.equal(await d.answerChooser(desktop.display, windows, 'saved.zorv'), 'Choose where to save the .zorv archive');
        await app.waitFor((f) => document.getElementById('pack-output').value.endsWith('saved.zorv'), [], { what: 'the save path' });
        assert.equal(await app.execute(() => document.getElementById('pack-output').value), home.file('sub', 'saved.zorv'));
      });
    });
  });

  describe('updates', () => {
    let updates;
    before(async () => {
      updates = await d.startUpdateServer();
    });
    after(async () => {
      await updates.close();
    });

    async function check(app) {
      await app.click('.nav-item[data-page="updates"]');
      await app.click('#check-update-button');
      await app.waitFor(() => !document.getElementById('check-update-button').disabled &&
        document.getElementById('update-result').textContent !== '', [], { what: 'the check' });
      return app.execute(() => [document.getElementById('update-result').textContent,
        document.getElementById('check-update-button').textContent]);
    }

    test('no newer version', async () => {
      updates.state.manifest = { version: '0.4.0', installer_url: updates.installerUrl('Zembrix-Setup-0.4.0.exe'), notes: null };
      await withApp({ manifestUrl: updates.manifestUrl }, async (app) => {
        assert.deepEqual(await check(app), ['Zembrix está actualizado.', 'Buscar actualizaciones']);
      });
    });

    test('an offer with notes; the install shows its progress and a failed install keeps the offer', async () => {
      updates.state.manifest = { version: '0.5.0', installer_url: updates.installerUrl('Zembrix-Setup-0.5.0.exe'),
        notes: 'Faster <b>packing</b>.' };
      // Not a signed installer: the download runs to its end, then the check refuses it.
      updates.state.installer = Buffer.alloc(4 * 64 * 1024, 0x4d);
      await withApp({ manifestUrl: updates.manifestUrl }, async (app, home) => {
        const release = updates.holdDownloads();
        assert.deepEqual(await check(app),
          ['Nueva versión disponible: Zembrix 0.5.0. Faster <b>packing</b>.', 'Descargar e instalar']);
        await chooseLanguage(app, 'en');
        await app.click('.nav-item[data-page="updates"]');
        assert.equal(await app.execute(() => document.getElementById('check-update-button').textContent), 'Download and install');

        await recordProgress(app);
        await app.click('#check-update-button');
        assert.equal(await app.execute(() => document.getElementById('update-result').textContent), 'Downloading update...');
        // The first quarter is in and the rest is held back: the download is under way.
        await app.waitFor(() => window.__progressSeen.some((entry) => entry.value === '25%'), [],
          { what: 'the first part of the download' });
        release();
        await app.waitFor(() => !document.getElementById('check-update-button').disabled, [], { what: 'the install to end' });
        // The last progress may wait for the next frame to be drawn.
        await app.frame();
        const seen = await progressSeen(app);
        const during = seen.filter((entry) => entry.detail === 'Downloading update...' && !entry.hidden);
        assert.ok(during.length >= 1, JSON.stringify(seen));
        for (const entry of during) {
          assert.equal(entry.update, entry.value);
          assert.equal(entry.updateHidden, false);
        }
        assert.ok(percents(during).some((p) => p > 0 && p < 100), JSON.stringify(during));
        const [result, label] = await app.execute(() => [document.getElementById('update-result').textContent,
          document.getElementById('check-update-button').textContent]);
        const installer = path.join(home.dir('tmp'), 'Zembrix-Setup-0.5.0.exe');
        assert.equal(result, `the installer's signature could not be verified: ${installer}`);
        assert.ok(fs.readFileSync(installer).equals(updates.state.installer));
        assert.equal(label, 'Download and install');
        // Refused after its whole download, the install does not look finished.
        await app.frame();
        assert.deepEqual(await app.execute(() => [document.getElementById('update-progress').classList.contains('hidden'),
          document.getElementById('update-progress-value').textContent, document.getElementById('progress-panel').classList.contains('hidden')]),
        [true, '0%', true]);
        assert.deepEqual(await status(app), { text: 'Ready', error: false });
        assert.ok(updates.state.requests.includes('/download/Zembrix-Setup-0.5.0.exe'));
      });
    });
  });

  describe('theme, language and layout', () => {
    test('Automatic follows the desktop while chosen', async () => {
      await withApp({}, async (app) => {
        await app.click('.nav-item[data-page="settings"]');
        await app.click('button[data-theme="system"]');
        desktop.setDark(true);
        await app.waitFor(() => document.documentElement.dataset.theme === 'dark', [], { what: 'dark' });
        desktop.setDark(false);
        await app.waitFor(() => document.documentElement.dataset.theme === 'light', [], { what: 'light' });
        await app.click('button[data-theme="light"]');
        await watchPreference(app);
        desktop.setDark(true);
        await preferenceSeen(app, 'dark');
        assert.equal(await app.execute(() => document.documentElement.dataset.theme), 'light');
        // The next tests start on a light desktop.
        desktop.setDark(false);
        await preferenceSeen(app, 'light');
      });
    });

    test('language switching re-texts the page in its web view', async () => {
      await withApp({}, async (app) => {
        await chooseLanguage(app, 'en');
        const english = await app.execute(() => [...document.querySelectorAll('[data-i18n]')].map((e) => [e.dataset.i18n, e.textContent]));
        for (const [key, text] of english) assert.equal(text, texts.en[key], key);
        assert.equal(await app.execute(() => document.getElementById('search-input').placeholder), 'Search Zembrix...');
      });
    });

    test('no control hides under the fixed bars at 1100 x 760, focused from the keyboard or scrolled to (screenshots)', async () => {
      await withApp({}, async (app, home) => {
        await app.setViewport(1100, 760);
        // With a table shown, Archive Tools is the longest page.
        const archive = home.file('tree.zorv');
        d.makeTree(home.file('tree'));
        await d.cliPack(home.file('tree'), archive);
        await app.click('.workspace-tab[data-workspace="inspect"]');
        await setField(app, 'inspect-archive', archive);
        await app.click('#inspect-button');
        await app.waitFor(() => !document.getElementById('archive-info').classList.contains('hidden'), [], { what: 'the table' });

        // Where the focused element lies against the bars; null when it is in a bar itself.
        const focused = () => app.execute(() => {
          const element = document.activeElement;
          if (!element || element === document.body) return { id: null };
          const id = element.id || Object.entries(element.dataset).map(([k, v]) => `${k}=${v}`).join(',');
          if (element.closest('.navbar, .status-bar')) return { id, inBar: true };
          window.__lastInPage = element;
          const box = element.getBoundingClientRect();
          return { id, top: box.top, bottom: box.bottom, below: document.querySelector('.navbar').getBoundingClientRect().bottom,
            above: document.querySelector('.status-bar').getBoundingClientRect().top };
        });
        const whole = (place) => `${place.id} at ${place.top}..${place.bottom}, bars end at ${place.below} and start at ${place.above}`;
        const shiftTab = async () => {
          await app.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
            { type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' },
            { type: 'keyUp', value: '\uE008' }] }] });
          await app.command('DELETE', '/actions');
        };
        const places = [['home', 'compress'], ['home', 'extract'], ['home', 'inspect'], ['settings'], ['updates'], ['account']];
        for (const [page, workspace] of places) {
          await app.click(`.nav-item[data-page="${page}"]`);
          if (workspace) await app.click(`.workspace-tab[data-workspace="${workspace}"]`);
          await app.execute(() => {
            document.activeElement.blur();
            window.scrollTo(0, 0);
            window.__lastInPage = null;
          });
          await app.settled();
          // Forwards from the top until the focus comes round, then backwards as far.
          const stops = [];
          let round = false;
          for (let i = 0; i < 60; i += 1) {
            await app.pressKeys('\uE004');
            const place = await focused();
            round = stops.includes(place.id);
            if (round) break;
            if (place.id) stops.push(place.id);
            if (place.top === undefined) continue;
            assert.ok(place.top >= place.below && place.bottom <= place.above, `Tab: ${whole(place)}`);
            if (place.id === 'pack-button') {
              await app.settled();
              await app.screenshot(h.artifactPath('zembrix-focus-compress-button.png'));
            }
          }
          assert.ok(round && stops.includes('search-toggle'), JSON.stringify(stops));
          // Backwards from the page's last control, the page scrolled to its end.
          await app.execute(() => {
            if (window.__lastInPage) window.__lastInPage.focus({ preventScroll: true });
            window.scrollTo(0, document.documentElement.scrollHeight);
          });
          for (let i = 0; i < stops.length; i += 1) {
            await shiftTab();
            const place = await focused();
            if (place.top === undefined) continue;
            assert.ok(place.top >= place.below && place.bottom <= place.above, `Shift+Tab: ${whole(place)}`);
            if (place.id.startsWith('workspace=compress')) {
              await app.settled();
              await app.screenshot(h.artifactPath('zembrix-focus-workspace-tab.png'));
            }
          }

          // Every control brought into view by a scroll from either end of the page, and the
          // page scrolled to its end: each shows whole between the bars.
          const hidden = await app.execute(() => {
            const below = document.querySelector('.navbar').getBoundingClientRect().bottom;
            const above = document.querySelector('.status-bar').getBoundingClientRect().top;
            const controls = [...document.querySelectorAll('.page.active button, .page.active input, .page.active select')]
              .filter((c) => c.getClientRects().length > 0);
            const out = [];
            const check = (how, control) => {
              const box = control.getBoundingClientRect();
              if (box.top < below || box.bottom > above) out.push(`${how} ${control.id || control.textContent.trim()}: ${box.top}..${box.bottom}`);
            };
            for (const control of controls) {
              for (const from of [0, document.documentElement.scrollHeight]) {
                window.scrollTo(0, from);
                control.scrollIntoView({ block: 'nearest' });
                check(`from ${from}`, control);
              }
            }
            window.scrollTo(0, document.documentElement.scrollHeight);
            const last = controls[controls.length - 1];
            if (last) check('at the end', last);
            const cards = [...document.querySelectorAll('.page.active > *')].filter((c) => c.getClientRects().length > 0);
            const end = cards[cards.length - 1].getBoundingClientRect().bottom;
            if (end > above) out.push(`the last card ends at ${end}, under the status bar at ${above}`);
            return out;
          });
          assert.deepEqual(hidden, [], `${page} ${workspace || ''}`);
        }
      });
    });

    test('navigation, the highlight after a resize, and screenshots wide and narrow', async () => {
      await withApp({}, async (app) => {
        // The highlight is measured again after a resize and once the font is in: the layout
        // is waited for, and each screenshot for the page's transitions to end.
        const layout = () => {
          const row = document.querySelector('#workspace-compress .field-row');
          const pill = document.querySelector('.pill-selector');
          const active = document.querySelector('.nav-item.active');
          return {
            labels: [...document.querySelectorAll('.nav-item span')].every((s) => getComputedStyle(s).display !== 'none'),
            columns: getComputedStyle(row).gridTemplateColumns.split(' ').length,
            pill: pill.style.left === `${active.offsetLeft}px` && pill.style.width === `${active.offsetWidth}px`,
          };
        };
        const screenshot = async (name) => {
          await app.settled();
          await app.screenshot(h.artifactPath(name));
        };
        await app.setViewport(1100, 760);
        await app.click('.nav-item[data-page="updates"]');
        await app.click('.nav-item[data-page="home"]');
        await app.waitForValue(layout, { labels: true, columns: 3, pill: true });
        await screenshot('zembrix-1100x760-light.png');
        await app.click('.nav-item[data-page="settings"]');
        await app.click('button[data-theme="dark"]');
        await app.click('.nav-item[data-page="home"]');
        await screenshot('zembrix-1100x760-dark.png');
        await app.click('.nav-item[data-page="settings"]');
        await app.click('button[data-theme="light"]');
        await app.click('.nav-item[data-page="home"]');

        await app.setViewport(761, 760);
        await app.waitForValue(layout, { labels: true, columns: 3, pill: true });
        await screenshot('zembrix-761x760.png');
        await app.setViewport(760, 760);
        await app.waitForValue(layout, { labels: false, columns: 2, pill: true });
        await screenshot('zembrix-760x760.png');
      });
    });
  });

  describe('type and keyboard', () => {
    test('bold type is bold, and every character of the page is in its own face (screenshot)', async () => {
      await withApp({}, async (app) => {
        const measured = await app.executeAsync(async () => {
          await document.fonts.ready;
          const width = (text, font) => {
            const span = document.createElement('span');
            span.style.font = font;
            span.style.whiteSpace = 'pre';
            span.textContent = text;
            document.body.append(span);
            const { width: w } = span.getBoundingClientRect();
            span.remove();
            return w;
          };
          const sample = 'Comprimir Extraer Herramientas';
          // A character the face lacks comes from the next family of the stack: two stacks
          // that differ after Quicksand then draw it at different widths.
          const texts = [document.body.innerText, ...Object.values(translations.es), ...Object.values(translations.en),
            'Ærøskøbing Łódź Şişli Čeština Ğ ő ű ŀ'];
          const characters = [...new Set([...texts.join('')])].filter((c) => c.trim() !== '');
          return {
            faces: [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'Quicksand').map((f) => f.status),
            regular: width(sample, "400 20px 'Quicksand'"),
            bold: width(sample, "700 20px 'Quicksand'"),
            missing: characters.filter((c) => width(c, "40px 'Quicksand', monospace") !== width(c, "40px 'Quicksand', serif")),
          };
        });
        assert.deepEqual(measured.faces, ['loaded']);
        assert.ok(measured.bold > measured.regular * 1.03, JSON.stringify(measured));
        assert.deepEqual(measured.missing, []);
        await app.setViewport(1100, 760);
        await app.settled();
        await app.screenshot(h.artifactPath('zembrix-bold-type.png'));
      });
    });

    // Where each Tab lands, until it comes round again.
    async function tabStops(app) {
      const stops = [];
      for (let i = 0; i < 80; i += 1) {
        await app.pressKeys('\uE004');
        const stop = await app.execute(() => {
          const element = document.activeElement;
          if (!element || element === document.body) return null;
          return element.id || Object.entries(element.dataset).map(([k, v]) => `${k}=${v}`).join(',');
        });
        if (stop && stops.includes(stop)) break;
        if (stop) stops.push(stop);
      }
      return stops;
    }

    test('after an operation started with the mouse the keyboard goes on from its button; Tab skips what is not shown', async () => {
      await withApp({}, async (app, home) => {
        const input = home.file('notes.txt');
        fs.writeFileSync(input, 'Zembrix keeps every byte.\n');
        const output = home.file('notes.zorv');
        await setField(app, 'pack-input', input);
        await setField(app, 'pack-output', output);
        await holdCommands(app, ['pack']);
        await app.click('#pack-button');
        await releaseCommands(app);
        await operationDone(app);
        assert.deepEqual(await status(app), { text: `Creado: ${output}`, error: false });
        assert.equal(await app.execute(() => document.activeElement.id), 'pack-button');
        // Enter presses it again: the second pack meets the first one's archive.
        await app.pressKeys('\uE007');
        await app.waitFor(() => window.__commands.sent.length === 2, [], { what: 'the second pack' });
        await releaseCommands(app);
        await app.waitFor(() => document.getElementById('status-dot').classList.contains('error'), [],
          { what: 'the second pack to be refused' });
        await operationDone(app);
        assert.deepEqual(await commandsSent(app), ['pack', 'pack']);
        assert.match((await status(app)).text, /^refusing to overwrite existing file: /);
        assert.equal(await app.execute(() => document.activeElement.id), 'pack-button');

        let stops = await tabStops(app);
        assert.ok(stops.includes('search-toggle') && stops.includes('pick-pack-input'), JSON.stringify(stops));
        assert.deepEqual(stops.filter((id) => ['search-input', 'search-close'].includes(id)), []);
        await app.click('#search-toggle');
        assert.equal(await app.execute(() => document.activeElement.id), 'search-input');
        stops = await tabStops(app);
        assert.ok(stops.includes('search-close'), JSON.stringify(stops));
        assert.deepEqual(stops.filter((id) => id === 'search-toggle' || id.startsWith('page=')), []);
      });
    });
  });
});
