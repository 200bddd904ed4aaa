// Minimal page of Zembrix: calls every command through the bridge, shows the progress
// events and dropped paths, and keeps language and theme in local storage.
const bridge = window.__ZEMBRIX__;
const $ = (id) => document.getElementById(id);
let offeredUpdate = null;

function setStatus(text, error = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', error);
}

function showResult(command, value) {
  $('result').textContent = `${command}: ${JSON.stringify(value)}`;
}

async function call(command, args = {}) {
  if (!bridge) {
    setStatus('The command bridge is unavailable.', true);
    return undefined;
  }
  try {
    const value = await bridge.invoke(command, args);
    showResult(command, value);
    setStatus(`${command} done`);
    return value;
  } catch (error) {
    setStatus(String(error), true);
    return undefined;
  }
}

const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

function applyTheme() {
  const preference = localStorage.getItem('zembrix-theme') || 'system';
  const dark = preference === 'dark' || (preference === 'system' && darkQuery.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  $('theme').value = preference;
}

function useDroppedPath(path) {
  if (!path) return;
  $('dropped').textContent = path;
  if (path.toLowerCase().endsWith('.zorv')) $('archive').value = path;
  else $('input').value = path;
}

function showProgress(payload) {
  $('progress').max = Math.max(1, payload.total);
  $('progress').value = payload.current;
  $('progress-text').textContent = `${payload.current}/${payload.total} ${payload.message}`;
}

function bindEvents() {
  $('language').addEventListener('change', () => {
    localStorage.setItem('zembrix-language', $('language').value);
  });
  $('theme').addEventListener('change', () => {
    localStorage.setItem('zembrix-theme', $('theme').value);
    applyTheme();
  });
  darkQuery.addEventListener('change', applyTheme);

  $('initial-state').addEventListener('click', () => call('initial_state'));
  $('app-version-button').addEventListener('click', () => call('app_version'));
  $('pick-file').addEventListener('click', async () => {
    $('input').value = (await call('pick_file', { zorvOnly: $('zorv-only').checked })) ?? '';
  });
  $('pick-folder').addEventListener('click', async () => {
    $('input').value = (await call('pick_folder')) ?? '';
  });
  $('save-archive').addEventListener('click', async () => {
    $('archive').value = (await call('save_archive')) ?? '';
  });
  $('pack').addEventListener('click', () =>
    call('pack', { input: $('input').value, output: $('archive').value }));
  $('unpack').addEventListener('click', () =>
    call('unpack', { archive: $('archive').value, destination: $('destination').value }));
  $('verify').addEventListener('click', () => call('verify', { archive: $('archive').value }));
  $('inspect-archive').addEventListener('click', () =>
    call('inspect_archive', { archive: $('archive').value }));
  $('check-update').addEventListener('click', async () => {
    offeredUpdate = (await call('check_update')) ?? null;
  });
  $('install-update').addEventListener('click', () => {
    if (offeredUpdate) call('install_update', { update: offeredUpdate });
    else setStatus('No update on offer.', true);
  });

  // The page's own DOM drag events still arrive; the native side adds the paths.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => event.preventDefault());
}

async function initialize() {
  const stored = localStorage.getItem('zembrix-language');
  let start = null;
  if (bridge) start = await call('initial_state');
  const language = stored || (start && start.language) || 'es';
  if (!localStorage.getItem('zembrix-theme') && start && start.theme) {
    localStorage.setItem('zembrix-theme', start.theme);
  }
  localStorage.setItem('zembrix-language', language);
  localStorage.setItem('zembrix-theme', localStorage.getItem('zembrix-theme') || 'system');
  $('language').value = language;
  applyTheme();
  bindEvents();
  if (!bridge) return;
  const version = await call('app_version');
  if (version !== undefined) $('app-version').textContent = `Zembrix ${version}`;
  await bridge.listen('operation-progress', (event) => showProgress(event.payload));
  await bridge.listen('drag-hover', (event) => {
    $('drop-zone').classList.toggle('dragging', event.payload.hovering);
  });
  await bridge.listen('drag-drop', (event) => useDroppedPath(event.payload.paths[0]));
  if (start && start.archive) useDroppedPath(start.archive);
  document.body.dataset.ready = 'true';
}

initialize();
