// Shared pieces of the page tests: a static server for web-ui/ on 127.0.0.1, Debian's Chromium
// through playwright-core with its own profile folder, a scripted stand-in for the program's
// bridge, and the folder where screenshots are kept.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { PATIENCE } = require('./patience');

const repoRoot = path.resolve(__dirname, '..', '..', '..');
const webUi = path.join(repoRoot, 'web-ui');
const chromiumPath = process.env.ZEMBRIX_CHROMIUM || '/usr/bin/chromium';
const artifactsDir = process.env.ZEMBRIX_ARTIFACTS_DIR || path.join(repoRoot, 'build', 'test-artifacts', 'web');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf',
};

// The same five files the program embeds, under the same request paths; nothing else.
const servedFiles = Object.fromEntries(['index.html', 'Quicksand-Variable.ttf', 'logo.png', 'styles.css', 'app.js']
  .map((name) => [`/${name}`, path.join(webUi, name)]));

async function startServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url, 'http://127.0.0.1').pathname;
    requests.push(pathname);
    const file = servedFiles[pathname === '/' ? '/index.html' : pathname];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) {
        response.writeHead(500).end(String(error));
        return;
      }
      response.writeHead(200, {
        'Content-Type': contentTypes[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      response.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// One browser per test file; Playwright gives it a fresh profile folder (--user-data-dir) of
// its own and removes it at the end.
function startBrowser() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs, timeout: PATIENCE });
}

// Opens the page in a context of its own, or in `options.context` to see what an earlier
// run of the page stored. `bridge` installs the scripted bridge with that configuration before
// the page's script runs.
async function openBrowserPage(browser, server, options = {}) {
  const context = options.context || (await browser.newContext({
    viewport: options.viewport || { width: 1100, height: 760 },
    colorScheme: options.colorScheme || 'light',
  }));
  const page = await context.newPage();
  page.setDefaultTimeout(PATIENCE);
  if (options.viewport) await page.setViewportSize(options.viewport);
  if (options.colorScheme) await page.emulateMedia({ colorScheme: options.colorScheme });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  if (options.bridge) {
    await page.addInitScript(installScriptedBridge, options.bridge);
  }
  await page.goto(server.url);
  await page.waitForFunction(() => document.querySelector('#update-progress') !== null);
  const close = async () => {
    await page.close();
    if (!options.context) await context.close();
  };
  return { page, context, errors, close };
}

// Runs in the page before app.js. Every call is recorded and stays pending until the test
// answers it, except commands given a fixed answer in `config.answers`. `config.seedTheme`
// stands for the theme the program seeds before the page loads.
function installScriptedBridge(config) {
  if (config.seedTheme !== undefined) {
    Object.defineProperty(window, '__ZEMBRIX_THEME__', { value: config.seedTheme });
  }
  const calls = [];
  const listeners = {};
  const answers = config.answers || {};
  window.__bridgeLog = {
    calls,
    listeners,
    log: () => calls.map(({ command, args, settled }) => ({ command, args, settled })),
    pending: (command) => calls.findIndex((call) => call.command === command && !call.settled),
    resolve(index, value) {
      calls[index].settled = true;
      calls[index].resolve(value);
    },
    reject(index, error) {
      calls[index].settled = true;
      calls[index].reject(error);
    },
    emit(event, payload) {
      (listeners[event] || []).forEach((handler) => handler({ event, payload }));
    },
  };
  window.__ZEMBRIX__ = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const call = {
          command,
          args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)),
          settled: false,
          resolve,
          reject,
        };
        calls.push(call);
        if (Object.prototype.hasOwnProperty.call(answers, command)) {
          call.settled = true;
          const answer = answers[command];
          if ('error' in answer) reject(answer.error);
          else resolve(answer.value);
        }
      });
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

// Waits for an unanswered call of `command` and gives its index in the log.
async function pendingCall(page, command) {
  const handle = await page.waitForFunction(
    (name) => {
      const index = window.__bridgeLog.pending(name);
      return index >= 0 ? index : null;
    },
    command,
  );
  return handle.jsonValue();
}

async function answer(page, index, value) {
  await page.evaluate(([i, v]) => window.__bridgeLog.resolve(i, v), [index, value]);
}

async function refuse(page, index, error) {
  await page.evaluate(([i, e]) => window.__bridgeLog.reject(i, e), [index, error]);
}

// Resolves after the page's next display frame: what the page asked to draw at that frame
// before this call has been drawn by then (a frame runs its callbacks in the order asked).
async function frame(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

// Hands the event to the page's listeners, and lets the frame that draws it pass.
async function emit(page, event, payload) {
  await page.evaluate(([e, p]) => window.__bridgeLog.emit(e, p), [event, payload]);
  await frame(page);
}

async function calls(page) {
  return page.evaluate(() => window.__bridgeLog.log());
}

async function setField(page, id, value) {
  await page.evaluate(([i, v]) => {
    document.getElementById(i).value = v;
  }, [id, value]);
}

async function status(page) {
  return page.evaluate(() => ({
    text: document.getElementById('status-text').textContent,
    error: document.getElementById('status-dot').classList.contains('error'),
  }));
}

function artifactPath(name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  return path.join(artifactsDir, name);
}

// Starts the page server and the browser before a test file's tests and stops both after;
// the returned object holds them once started.
function serveAndBrowse(before, after) {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await startServer();
    shared.browser = await startBrowser();
  });
  after(async () => {
    await shared.browser.close();
    await shared.server.close();
  });
  return shared;
}

module.exports = {
  answer,
  artifactPath,
  calls,
  emit,
  frame,
  openBrowserPage,
  pendingCall,
  refuse,
  serveAndBrowse,
  setField,
  startBrowser,
  startServer,
  status,
  webUi,
};
