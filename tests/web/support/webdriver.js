// A small W3C WebDriver client for WebKitWebDriver, and the X display it runs on: each start of
// the browser under test gets its own driver process, so the environment it inherits (settings
// folder, data folders, update address) is the test's.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { isDeepStrictEqual } = require('node:util');

const driverPath = process.env.ZEMBRIX_WEBDRIVER || '/usr/bin/WebKitWebDriver';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const { PATIENCE } = require('./patience');

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The port a process listens on at 127.0.0.1, or null while it listens on none: its sockets
// looked up in the kernel's table. A port picked beforehand and handed over could be taken by
// another program in between; the driver picks its own instead (port 0).
function listeningPort(pid) {
  const inodes = new Set();
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      try {
        const socket = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (socket) inodes.add(socket[1]);
      } catch {
        // Closed meanwhile.
      }
    }
  } catch {
    return null;
  }
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 10) continue;
    const [address, port] = fields[1].split(':');
    if (address === '0100007F' && fields[3] === '0A' && inodes.has(fields[9])) return parseInt(port, 16);
  }
  return null;
}

// Xvfb on a display number of its own choosing (-displayfd), gone when stopped; without
// auto-repeat (-r), which would repeat a synthetic key whose release a loaded machine delays.
async function startDisplay({ width = 1600, height = 1200 } = {}) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-r'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
  });
  return {
    display,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    }),
  };
}

// The processes below `root` now, each with its start time (so that a reused id is not taken for
// it): the browser and its web and network processes, which outlive the driver and each other.
function descendants(root) {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    const stat = procStat(Number(name));
    if (stat) parents.set(Number(name), stat);
  }
  const found = [];
  const queue = [root];
  while (queue.length) {
    const parent = queue.shift();
    for (const [pid, stat] of parents) {
      if (stat.ppid === parent) {
        found.push({ pid, start: stat.start });
        queue.push(pid);
      }
    }
  }
  return found;
}

// The parent, state and start time of a process, or null when it is gone.
function procStat(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  // The command name in parentheses may hold spaces and parentheses itself.
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { state: fields[0], ppid: Number(fields[1]), start: fields[19] };
}

function alive({ pid, start }) {
  const stat = procStat(pid);
  return stat !== null && stat.start === start && stat.state !== 'Z';
}

async function waitGone(processes, timeout = PATIENCE) {
  const deadline = Date.now() + timeout;
  while (processes.some(alive) && Date.now() < deadline) await sleep(50);
  return processes.filter(alive);
}

class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value.error}: ${value.message}`);
    this.status = status;
    this.error = value.error;
  }
}

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = await response.json();
    if (!response.ok) throw new WebDriverError(response.status, payload.value);
    return payload.value;
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  // Runs `fn` in the page (its source text), with JSON arguments; gives its JSON result.
  execute(fn, ...args) {
    return this.command('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  // Like execute, for a function returning a promise.
  executeAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error) }));`;
    return this.command('POST', '/execute/async', { script, args }).then((result) => {
      if (result && result.error) throw new Error(result.error);
      return result && result.value;
    });
  }

  // Polls `fn` in the page until it gives a truthy value; gives that value.
  async waitFor(fn, args = [], { timeout = PATIENCE, interval = 50, what = String(fn) } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.execute(fn, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(interval);
    }
  }

  // Waits until `fn` in the page gives a value deeply equal to `expected`, and fails with the
  // difference when it never does.
  async waitForValue(fn, expected, args = []) {
    const deadline = Date.now() + PATIENCE;
    for (;;) {
      const value = await this.execute(fn, ...args);
      if (isDeepStrictEqual(value, expected) || Date.now() > deadline) {
        assert.deepEqual(value, expected);
        return;
      }
      await sleep(50);
    }
  }

  // Resolves after the page's next display frame, so that what the page asked to draw at it
  // before this call has been drawn.
  frame() {
    return this.executeAsync(() => new Promise((resolve) => requestAnimationFrame(() => resolve(true))));
  }

  // Waits until the page's transitions and animations have ended, so that what is measured or
  // shown next is where they land.
  settled() {
    return this.waitFor(() => document.getAnimations().length === 0, [], { what: 'the transitions to end' });
  }

  async find(css) {
    const element = await this.command('POST', '/element', { using: 'css selector', value: css });
    return element[ELEMENT];
  }

  // A real click through the driver; the element must be reachable. The driver scrolls only an
  // element wholly out of view and aims at the middle of its visible part, which for an element
  // cut by the bottom edge lies under the page's fixed status bar: the element goes to the
  // middle of the viewport first.
  async click(css) {
    const id = await this.find(css);
    await this.execute((element) => element.scrollIntoView({ block: 'center', inline: 'nearest' }), { [ELEMENT]: id });
    await this.command('POST', `/element/${id}/click`, {});
  }

  // Presses each key in turn where the focus is, as the keyboard does: WebDriver's key values
  // ('\uE007' Enter, '\uE004' Tab) or characters.
  async pressKeys(...keys) {
    const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.command('DELETE', '/actions');
  }

  async sendKeys(css, text) {
    const id = await this.find(css);
    await this.command('POST', `/element/${id}/value`, { text });
  }

  async screenshot(file) {
    const data = await this.command('GET', '/screenshot');
    const bytes = Buffer.from(data, 'base64');
    if (file) fs.writeFileSync(file, bytes);
    return bytes;
  }

  windowRect(rect) {
    return rect ? this.command('POST', '/window/rect', rect) : this.command('GET', '/window/rect');
  }

  // Resizes the window until the page's viewport has the given inner width and height: the
  // window's size is asked for with the frame around the viewport as measured, and the view
  // is waited for. A measure taken while an earlier resize was still arriving is taken again.
  async setViewport(width, height) {
    const deadline = Date.now() + PATIENCE;
    for (;;) {
      const outer = await this.windowRect();
      const inner = await this.execute(() => [window.innerWidth, window.innerHeight]);
      if (inner[0] === width && inner[1] === height) return;
      if (Date.now() > deadline) throw new Error(`could not give the page a ${width}x${height} viewport: ${inner}`);
      await this.windowRect({ width: width + outer.width - inner[0], height: height + outer.height - inner[1] });
      await this.waitFor((w, h) => window.innerWidth === w && window.innerHeight === h, [width, height],
        { timeout: 5000 }).catch(() => {});
    }
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' });
    } catch {
      // The driver or the browser is already gone.
    }
  }
}

// Starts WebKitWebDriver with `env` and opens a session on `binary` with `args`.
async function startSession({ binary, args = [], env = {} }) {
  const child = spawn(driverPath, ['--port=0'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (chunk) => {
    log += chunk;
  });
  child.stderr.on('data', (chunk) => {
    log += chunk;
  });
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
  try {
    const deadline = Date.now() + PATIENCE;
    let base = null;
    for (;;) {
      const port = base ? null : listeningPort(child.pid);
      if (port) base = `http://127.0.0.1:${port}`;
      if (base) {
        try {
          const status = await (await fetch(`${base}/status`)).json();
          if (status.value && status.value.ready) break;
        } catch {
          // Not answering yet.
        }
      }
      if (Date.now() > deadline || child.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${log}`);
      await sleep(50);
    }
    const response = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      }),
    });
    const payload = await response.json();
    if (!response.ok) throw new WebDriverError(response.status, payload.value);
    const session = new Session(base, payload.value.sessionId);
    session.driverLog = () => log;
    const close = session.close.bind(session);
    // Done once the browser and its children have ended too: they write into the test's folders
    // (caches) until they do, and they would take the CPU from the next test.
    session.close = async () => {
      const family = child.exitCode === null ? descendants(child.pid) : [];
      await close();
      await stop();
      let left = await waitGone(family);
      for (const { pid } of left) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Ended meanwhile.
        }
      }
      left = await waitGone(left);
      if (left.length) throw new Error(`browser processes did not end: ${left.map(({ pid }) => pid).join(' ')}`);
    };
    return session;
  } catch (error) {
    await stop();
    throw error;
  }
}

module.exports = { PATIENCE, sleep, startDisplay, startSession, WebDriverError };
