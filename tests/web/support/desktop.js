// What the end-to-end tests of the real Zembrix need around it: a home of temporary folders
// (settings under its local application-data folder, the web view's data, the test's files),
// an X display with an XSETTINGS daemon whose theme the test can switch, the program started
// through WebKitWebDriver, an update server on 127.0.0.1, and the native file chooser answered
// through xdotool.
'use strict';

const { execFile, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const wd = require('./webdriver');

const run = promisify(execFile);

const appPath = process.env.ZEMBRIX_APP || '';
const cliPath = process.env.ZEMBRIX_CLI || '';

class Home {
  constructor() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'zembrix-e2e-'));
    for (const name of ['appdata', 'data', 'cache', 'config', 'runtime', 'tmp', 'files']) {
      fs.mkdirSync(this.dir(name), { recursive: true, mode: 0o700 });
    }
  }

  dir(name) {
    return path.join(this.root, name);
  }

  file(...parts) {
    return path.join(this.dir('files'), ...parts);
  }

  // The settings file that the native window writes and the desktop program reads.
  writeSettings(language, theme) {
    const folder = path.join(this.dir('appdata'), 'Zembrix');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'settings.json'),
      `{\n  "language": "${language}",\n  "theme": "${theme}"\n}`);
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Whether a process handles `signal` itself by now (its default action may be to end).
function catches(pid, signal) {
  try {
    const mask = /^SigCgt:\s*([0-9a-f]+)$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return mask !== null && (BigInt(`0x${mask[1]}`) >> BigInt(os.constants.signals[signal] - 1)) % 2n === 1n;
  } catch {
    return false;
  }
}

// Xvfb plus xsettingsd: the desktop's light or dark preference, switchable while programs run.
// A program that starts before the daemon has taken the display gets GTK's light default,
// which is also the daemon's first answer; tests wait for what the program shows after a switch.
async function startDesktop() {
  const screen = await wd.startDisplay({ width: 1600, height: 1200 });
  const config = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zembrix-xsettings-')), 'xsettingsd.conf');
  const writeTheme = (dark) => fs.writeFileSync(config, `Net/ThemeName "${dark ? 'Adwaita-dark' : 'Adwaita'}"\n`);
  writeTheme(false);
  const daemon = spawn('xsettingsd', ['-c', config], { env: { ...process.env, DISPLAY: screen.display }, stdio: 'ignore' });
  // Until then a reload request would end the daemon instead.
  const deadline = Date.now() + wd.PATIENCE;
  while (!catches(daemon.pid, 'SIGHUP')) {
    if (daemon.exitCode !== null || Date.now() > deadline) throw new Error('xsettingsd did not start');
    await wd.sleep(20);
  }
  return {
    display: screen.display,
    // Asks the daemon to announce the new preference; it reaches programs a moment later.
    setDark(dark) {
      writeTheme(dark);
      daemon.kill('SIGHUP');
    },
    async stop() {
      daemon.kill('SIGTERM');
      await screen.stop();
      fs.rmSync(path.dirname(config), { recursive: true, force: true });
    },
  };
}

// Starts Zembrix through WebKitWebDriver in `home` and waits until its page has started.
async function startApp(desktop, home, { args = [], manifestUrl = 'http://127.0.0.1:9/zembrix/latest.json' } = {}) {
  const session = await wd.startSession({
    binary: appPath,
    args: ['--automation', ...args],
    env: {
      DISPLAY: desktop.display,
      HOME: home.root,
      LOCALAPPDATA: home.dir('appdata'),
      XDG_DATA_HOME: home.dir('data'),
      XDG_CACHE_HOME: home.dir('cache'),
      XDG_CONFIG_HOME: home.dir('config'),
      XDG_RUNTIME_DIR: home.dir('runtime'),
      TMPDIR: home.dir('tmp'),
      ZEMBRIX_UPDATE_MANIFEST_URL: manifestUrl,
      GTK_USE_PORTAL: '0',
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      LIBGL_ALWAYS_SOFTWARE: '1',
    },
  });
  try {
    await session.waitFor(() => {
      const version = document.getElementById('app-version');
      return version !== null && version.textContent === 'Zembrix 0.4.0';
    }, [], { what: 'the page to start' });
  } catch (error) {
    await session.close();
    throw error;
  }
  return session;
}

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// A tree of real files; one name holds markup that must never become an element.
const markupName = '<img src=x onerror="window.__owned=1">&amp;.txt';

function makeTree(root) {
  fs.mkdirSync(path.join(root, 'nested', 'deeper'), { recursive: true });
  const files = {
    'notes.txt': Buffer.from('Zembrix keeps every byte.\n'.repeat(200)),
    'nested/data.bin': crypto.randomBytes(300 * 1024),
    'nested/deeper/empty.txt': Buffer.alloc(0),
    [markupName]: Buffer.from('markup in a name'),
  };
  for (let i = 0; i < 40; i += 1) files[`nested/part-${String(i).padStart(2, '0')}.txt`] = Buffer.from(`part ${i}\n`.repeat(50 + i));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(root, name), bytes);
  return files;
}

// One name in each of ten scripts, for the system's faces to draw.
const scriptNames = [
  'Ærøskøbing ŁódźŠ.txt', 'Ελληνικά αρχεία.txt', 'Привет, мир.txt', 'Tiếng Việt ở đây.txt',
  '中文文件夹说明.txt', '日本語のファイル・カタカナ.txt', '한국어 파일 이름.txt', 'ملف عربي.txt',
  'קובץ עברי.txt', 'Հայերեն ֆայլ.txt',
];

function makeScriptsTree(root) {
  fs.mkdirSync(root, { recursive: true });
  for (const name of scriptNames) fs.writeFileSync(path.join(root, name), name);
}

async function cliPack(input, output) {
  await run(cliPath, ['pack', input, output]);
}

// The paths of an archive's entries in its stored order, as `zembrix_cli info` lists them.
async function cliEntries(archive) {
  const { stdout } = await run(cliPath, ['info', archive], { maxBuffer: 64 << 20 });
  return stdout.split('\n').map((line) => /^(.*) {2}\d+ bytes {2}[0-9a-f]{64}$/.exec(line)).filter(Boolean).map((m) => m[1]);
}

// A tree of `count` small files in folders of a hundred, one of them with a long path, and
// the names in other scripts besides.
function makeManyFiles(root, count) {
  const long = path.join('deep', ...Array(10).fill('a-rather-long-folder-name'), 'the-longest-name.txt');
  fs.mkdirSync(path.join(root, path.dirname(long)), { recursive: true });
  fs.writeFileSync(path.join(root, long), 'long');
  for (let i = 0; i < count; i += 1) {
    const folder = path.join(root, `set${String(Math.floor(i / 100)).padStart(3, '0')}`);
    if (i % 100 === 0) fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, `file${String(i).padStart(5, '0')}.txt`), `entry ${i}\n`.repeat(1 + (i % 7)));
  }
  makeScriptsTree(path.join(root, 'scripts'));
  return long;
}

// An update server on 127.0.0.1: the manifest at /zembrix/latest.json, and an installer whose
// download can be held after its first chunk until the test lets the rest go, so that the
// page's download progress can be watched while it runs.
async function startUpdateServer() {
  const state = { manifest: { version: '0.4.0', installer_url: '', notes: null }, installer: Buffer.alloc(0), requests: [],
    held: null };
  const server = http.createServer(async (request, response) => {
    state.requests.push(request.url);
    if (request.url === '/zembrix/latest.json') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(state.manifest));
      return;
    }
    if (request.url.startsWith('/download/')) {
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': state.installer.length });
      const first = 64 * 1024;
      response.write(state.installer.subarray(0, first));
      if (state.held) await state.held;
      response.end(state.installer.subarray(first));
      return;
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  let release = () => {};
  return {
    state,
    // Holds the next downloads after their first chunk; gives the function that lets them end.
    holdDownloads() {
      state.held = new Promise((resolve) => {
        release = () => {
          state.held = null;
          resolve();
        };
      });
      return () => release();
    },
    manifestUrl: `${base}/zembrix/latest.json`,
    installerUrl: (name) => `${base}/download/${name}`,
    // A download still held (a test that failed on the way) would keep the server open.
    close: () => {
      release();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

async function xdotool(display, ...args) {
  const { stdout } = await run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  return stdout.trim();
}

// xdotool's search ends with 1 both when nothing matches and when a window it looks at goes
// away meanwhile (an X error on its standard error stream); the latter is no answer, so a
// closing dialog is never taken for one already gone. It is asked again.
async function visibleWindows(display) {
  const deadline = Date.now() + wd.PATIENCE;
  for (;;) {
    try {
      return (await xdotool(display, 'search', '--onlyvisible', '--name', '.*')).split('\n').filter(Boolean);
    } catch (error) {
      if (!error.stderr) return [];
      if (Date.now() > deadline) throw error;
      await wd.sleep(50);
    }
  }
}

function windowRole(display, window) {
  return run('xprop', ['-id', window, 'WM_WINDOW_ROLE'], { env: { ...process.env, DISPLAY: display } })
    .then(({ stdout }) => stdout, () => '');
}

// A visible window that was not open before and carries the role of GTK's file chooser dialog;
// the chooser also maps helper windows of its own, and the page's window has the same name.
async function waitForChooser(display, before) {
  const deadline = Date.now() + wd.PATIENCE;
  while (Date.now() < deadline) {
    for (const id of (await visibleWindows(display)).filter((w) => !before.includes(w))) {
      if ((await windowRole(display, id)).includes('"GtkFileChooserDialog"')) return id;
    }
    await wd.sleep(50);
  }
  throw new Error('no file chooser appeared');
}

async function closed(display, window, timeout = wd.PATIENCE) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (!(await visibleWindows(display)).includes(window)) return true;
    await wd.sleep(50);
  }
  return false;
}

// Waits for the native file chooser, focuses it, and either types `text` into its location or
// name field and confirms, or cancels it (null); gives the dialog's title once the dialog is
// gone. A name without a folder is the chooser's to place in the folder it shows. Confirming
// keys go to the dialog's window alone, so that none can reach the page after the dialog closed.
async function answerChooser(display, before, text) {
  const dialog = await waitForChooser(display, before);
  const title = await xdotool(display, 'getwindowname', dialog);
  await xdotool(display, 'windowfocus', '--sync', dialog);
  if (text === null) {
    await xdotool(display, 'key', '--window', dialog, 'Escape');
    if (!(await closed(display, dialog))) throw new Error('the file chooser did not close on Escape');
    return title;
  }
  // Ctrl+L opens the location field of the open dialogs; Ctrl+A then selects what the field
  // holds (the save dialog's proposed name) so that the typed path replaces it.
  await xdotool(display, 'key', 'ctrl+l');
  await xdotool(display, 'key', 'ctrl+a');
  await xdotool(display, 'type', '--delay', '5', text);
  // An Enter that comes while the field's completion is still catching up with the typing is
  // lost; the dialog alone gets it again while it stays open. One that went in while the
  // dialog was already closing finds no window: that is the end looked for.
  const deadline = Date.now() + wd.PATIENCE;
  while (Date.now() < deadline) {
    await xdotool(display, 'key', '--window', dialog, 'Return').catch(() => {});
    if (await closed(display, dialog, 1500)) return title;
  }
  throw new Error(`the file chooser did not accept ${text}`);
}

module.exports = {
  answerChooser,
  appPath,
  cliEntries,
  cliPack,
  cliPath,
  Home,
  makeManyFiles,
  makeScriptsTree,
  makeTree,
  markupName,
  scriptNames,
  sha256,
  startApp,
  startDesktop,
  startUpdateServer,
  visibleWindows,
};
