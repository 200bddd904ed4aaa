// The Zembrix page's script: state, texts in two languages, navigation, settings, the archive
// workspaces with their progress display, and updates, talking to the program through its bridge.
'use strict';

const bridge = window.__ZEMBRIX__;
const invoke = bridge && typeof bridge.invoke === 'function' ? bridge.invoke.bind(bridge) : undefined;

const translations = {
  es: {
    home: 'Inicio',
    settings: 'Ajustes',
    updates: 'Actualizaciones',
    account: 'Cuenta',
    search: 'Buscar',
    homeSubtitle: 'Comprime, extrae y revisa tus archivos .zorv.',
    compress: 'Comprimir',
    extract: 'Extraer',
    tools: 'Herramientas',
    dropTitle: 'Arrastra y suelta',
    dropHint: 'Suelta un archivo, carpeta o archivo .zorv.',
    compressHint: 'Crea un archivo .zorv desde un archivo o carpeta.',
    file: 'Archivo',
    folder: 'Carpeta',
    input: 'Entrada',
    output: 'Salida',
    browse: 'Buscar',
    extractHint: 'Recupera el contenido de un archivo .zorv.',
    archive: 'Archivo',
    destination: 'Destino',
    inspectHint: 'Consulta el contenido y verifica su integridad.',
    info: 'Información',
    verify: 'Verificar',
    settingsSubtitle: 'Personaliza el idioma y la apariencia de Zembrix.',
    theme: 'Tema',
    automatic: 'Automático',
    light: 'Claro',
    dark: 'Oscuro',
    language: 'Idioma',
    updatesSubtitle: 'Mantén Zembrix actualizado.',
    installedVersion: 'Versión instalada',
    checkUpdates: 'Buscar actualizaciones',
    installUpdate: 'Descargar e instalar',
    downloadingUpdate: 'Descargando actualización...',
    accountSubtitle: 'La cuenta VELORANDIX llegará próximamente.',
    comingSoon: 'Próximamente',
    ready: 'Listo',
    working: 'Trabajando...',
    complete: 'Operación completada.',
    missingFields: 'Selecciona las rutas necesarias.',
    noUpdates: 'Zembrix está actualizado.',
    updateAvailable: 'Nueva versión disponible',
    files: 'archivos',
    original: 'Original',
    compressed: 'Comprimido',
    searchPlaceholder: 'Buscar en Zembrix...',
    pickCompressFile: 'Elige el archivo a comprimir',
    pickCompressFolder: 'Elige la carpeta a comprimir',
    pickOutput: 'Elige dónde guardar el archivo .zorv',
    pickExtractArchive: 'Elige el archivo .zorv a extraer',
    pickDestination: 'Elige la carpeta de destino',
    pickInspectArchive: 'Elige el archivo .zorv a revisar',
  },
  en: {
    home: 'Home',
    settings: 'Settings',
    updates: 'Updates',
    account: 'Account',
    search: 'Search',
    homeSubtitle: 'Compress, extract and inspect your .zorv files.',
    compress: 'Compress',
    extract: 'Extract',
    tools: 'Tools',
    dropTitle: 'Drag and drop',
    dropHint: 'Drop a file, folder or .zorv archive.',
    compressHint: 'Create a .zorv archive from a file or folder.',
    file: 'File',
    folder: 'Folder',
    input: 'Input',
    output: 'Output',
    browse: 'Browse',
    extractHint: 'Recover the contents of a .zorv archive.',
    archive: 'Archive',
    destination: 'Destination',
    inspectHint: 'View contents and verify archive integrity.',
    info: 'Information',
    verify: 'Verify',
    settingsSubtitle: 'Customize Zembrix language and appearance.',
    theme: 'Theme',
    automatic: 'Automatic',
    light: 'Light',
    dark: 'Dark',
    language: 'Language',
    updatesSubtitle: 'Keep Zembrix up to date.',
    installedVersion: 'Installed version',
    checkUpdates: 'Check for updates',
    installUpdate: 'Download and install',
    downloadingUpdate: 'Downloading update...',
    accountSubtitle: 'VELORANDIX accounts are coming soon.',
    comingSoon: 'Coming soon',
    ready: 'Ready',
    working: 'Working...',
    complete: 'Operation complete.',
    missingFields: 'Select the required paths.',
    noUpdates: 'Zembrix is up to date.',
    updateAvailable: 'New version available',
    files: 'files',
    original: 'Original',
    compressed: 'Compressed',
    searchPlaceholder: 'Search Zembrix...',
    pickCompressFile: 'Choose the file to compress',
    pickCompressFolder: 'Choose the folder to compress',
    pickOutput: 'Choose where to save the .zorv archive',
    pickExtractArchive: 'Choose the .zorv archive to extract',
    pickDestination: 'Choose the destination folder',
    pickInspectArchive: 'Choose the .zorv archive to inspect',
  },
};

const LANGUAGE_KEY = 'zembrix-language';
const THEME_KEY = 'zembrix-theme';
const BRIDGE_UNAVAILABLE = 'The Zembrix command bridge is unavailable; open this page in the Zembrix application.';
const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');

// Storage can be refused by the view (no origin, storage switched off); the page then runs
// on its defaults instead of stopping.
function readStored(key) {
  try {
    return window.localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

function store(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Nothing to keep it in; the choice lasts for this run only.
  }
}

let language = readStored(LANGUAGE_KEY) || 'es';
let inputKind = 'file';
let busy = false;
let availableUpdate = null;

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));

function t(key) {
  const text = (translations[language] || {})[key];
  return text ? text : key;
}

// Rejections from the bridge are the backend's text; anything else thrown is shown by its message.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

function setStatus(message, error = false) {
  $('#status-text').textContent = message;
  $('#status-dot').classList.toggle('error', Boolean(error));
}

function setLanguage(next) {
  // A hand-edited stored code has no table; Spanish, the default, takes its place.
  language = translations[next] ? next : 'es';
  store(LANGUAGE_KEY, language);
  document.documentElement.lang = language;
  $$('[data-i18n]').forEach((element) => {
    element.textContent = t(element.dataset.i18n);
  });
  $('#search-input').placeholder = t('searchPlaceholder');
  $('#language-select').value = language;
  setStatus(t('ready'));
  if (availableUpdate) {
    $('#check-update-button').textContent = t('installUpdate');
  }
}

function applyTheme(preference) {
  const dark = preference === 'dark' || (preference === 'system' && darkQuery.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  store(THEME_KEY, preference);
  $$('button[data-theme]').forEach((button) => {
    button.classList.toggle('active', button.dataset.theme === preference);
  });
}

function movePill(active) {
  const center = $('.nav-center');
  const pill = $('.pill-selector');
  if (!active || !center || !pill) return;
  pill.style.left = `${Math.round(active.offsetLeft)}px`;
  pill.style.width = `${Math.round(active.offsetWidth)}px`;
}

function openPage(page) {
  $$('.page').forEach((section) => {
    section.classList.toggle('active', section.id === `page-${page}`);
  });
  const buttons = $$('.nav-item');
  buttons.forEach((button) => {
    button.classList.toggle('active', button.dataset.page === page);
  });
  movePill(buttons.find((button) => button.dataset.page === page));
}

function openWorkspace(workspace) {
  $$('.workspace-tab').forEach((tab) => {
    tab.classList.toggle('active', tab.dataset.workspace === workspace);
  });
  $$('.tool-page').forEach((tool) => {
    tool.classList.toggle('active', tool.id === `workspace-${workspace}`);
  });
  openPage('home');
}

// Tried in order; the first list with a word that contains the query, or that the query
// contains, wins.
const searchActions = [
  [['comprimir', 'compress'], () => openWorkspace('compress')],
  [['extraer', 'extract'], () => openWorkspace('extract')],
  [['verificar', 'verify', 'herramientas', 'tools'], () => openWorkspace('inspect')],
  [['ajustes', 'settings', 'tema', 'theme', 'idioma', 'language'], () => openPage('settings')],
  [['actualizaciones', 'updates'], () => openPage('updates')],
  [['cuenta', 'account'], () => openPage('account')],
];

// What the open or closed search hides (drawn at opacity 0) takes no focus and no pointer.
function showSearch(open) {
  $('.navbar').classList.toggle('search-open', open);
  $('#nav-search-overlay').inert = !open;
  $$('.nav-center, .nav-divider, .nav-right').forEach((part) => {
    part.inert = open;
  });
}

function openSearch() {
  showSearch(true);
  $('#search-input').focus();
}

function closeSearch() {
  const hadFocus = $('#nav-search-overlay').contains(document.activeElement);
  showSearch(false);
  $('#search-input').value = '';
  // The keyboard goes on from the toggle that opened the search.
  if (hadFocus) $('#search-toggle').focus({ preventScroll: true });
}

function handleSearchKey(event) {
  if (event.key !== 'Enter') return;
  // The focus moves to the toggle below; the same key must not press it there.
  event.preventDefault();
  const query = $('#search-input').value.toLowerCase();
  const match = searchActions.find(([words]) =>
    words.some((word) => word.includes(query) || query.includes(word)));
  if (match) match[1]();
  closeSearch();
}

function bindEvents() {
  $$('.nav-item').forEach((button) => {
    button.addEventListener('click', () => openPage(button.dataset.page));
  });
  $$('.workspace-tab').forEach((tab) => {
    tab.addEventListener('click', () => openWorkspace(tab.dataset.workspace));
  });
  $$('[data-input-kind]').forEach((button) => {
    button.addEventListener('click', () => selectInputKind(button));
  });
  $('#search-toggle').addEventListener('click', openSearch);
  $('#search-close').addEventListener('click', closeSearch);
  $('#search-input').addEventListener('keydown', handleSearchKey);

  browseButtons.forEach(([buttonId, fieldId, command]) => {
    $(buttonId).addEventListener('click', () => browse(fieldId, command()));
  });
  $('#pack-button').addEventListener('click', handlePack);
  $('#unpack-button').addEventListener('click', handleUnpack);
  $('#verify-button').addEventListener('click', handleVerify);
  $('#inspect-button').addEventListener('click', handleInspect);
  $('#archive-info').addEventListener('scroll', followArchiveScroll, { passive: true });
  // A table filled while another page showed is measured once its block is laid out.
  new ResizeObserver(followArchiveScroll).observe($('#archive-info'));

  $$('button[data-theme]').forEach((button) => {
    button.addEventListener('click', () => applyTheme(button.dataset.theme));
  });
  $('#language-select').addEventListener('change', (event) => setLanguage(event.target.value));
  darkQuery.addEventListener('change', () => {
    if ((readStored(THEME_KEY) || 'system') === 'system') applyTheme('system');
  });
  $('#check-update-button').addEventListener('click', handleUpdateButton);
  bindDragAndDrop();
  window.addEventListener('resize', () => movePill($('.nav-item.active')));
}

async function initialize() {
  $('#update-result').insertAdjacentHTML(
    'beforebegin',
    '<div id="update-progress" class="update-progress hidden">' +
      '<div class="progress-track"><div id="update-progress-fill" class="progress-fill"></div></div>' +
      '<span id="update-progress-value">0%</span></div>');

  let startup = {};
  if (invoke) {
    try {
      startup = (await invoke('initial_state', {})) || {};
    } catch {
      startup = {};
    }
  }
  if (!readStored(LANGUAGE_KEY) && startup.language) {
    language = startup.language;
  }
  applyTheme(readStored(THEME_KEY) || startup.theme || 'system');
  setLanguage(language);
  bindEvents();
  movePill($('.nav-item.active'));
  // The highlight was measured in the fallback face; measure again once Quicksand is in.
  if (document.fonts) {
    document.fonts.ready.then(() => movePill($('.nav-item.active')));
  }

  if (invoke) {
    try {
      const version = await invoke('app_version', {});
      $('#app-version').textContent = `Zembrix ${version}`;
    } catch (error) {
      setStatus(errorText(error), true);
    }
  }
  if (bridge && typeof bridge.listen === 'function') {
    try {
      await bridge.listen('operation-progress', (event) => showProgress(event && event.payload));
    } catch {
      // Without the subscription operations still run; only their progress goes unseen.
    }
  }
  if (startup.archive) {
    useDroppedPath(startup.archive);
  }
}

// Workspaces, operations and updates.

// Progress is drawn at most once per display frame, with the latest record: an operation
// over many files reports twice per file, far more often than a screen can show.
let progressRecord = null;
let progressFrame = 0;

function showProgress(event) {
  progressRecord = event || {};
  if (!progressFrame) progressFrame = requestAnimationFrame(drawQueuedProgress);
}

function drawQueuedProgress() {
  progressFrame = 0;
  drawProgress(progressRecord);
}

// What an operation's end draws at once replaces what waits for the next frame.
function dropQueuedProgress() {
  if (progressFrame) cancelAnimationFrame(progressFrame);
  progressFrame = 0;
}

function drawProgress(record) {
  const total = Number(record.total) || 0;
  const current = Number(record.current) || 0;
  const percent = total === 0 ? 0 : Math.min(100, Math.round((current * 100) / total));
  $('#progress-panel').classList.remove('hidden');
  $('#progress-label').textContent = t('working');
  $('#progress-detail').textContent = record.message ? String(record.message) : '';
  $('#progress-fill').style.width = `${percent}%`;
  $('#progress-value').textContent = `${percent}%`;
  if ($('#page-updates').classList.contains('active')) {
    $('#update-progress').classList.remove('hidden');
    $('#update-progress-fill').style.width = `${percent}%`;
    $('#update-progress-value').textContent = `${percent}%`;
  }
}

// A download that failed, or whose installer failed its check, does not stay at its last
// percentage: the update bar goes, and so does the Home panel unless an operation draws it.
function abandonDownloadProgress() {
  dropQueuedProgress();
  $('#update-progress').classList.add('hidden');
  $('#update-progress-fill').style.width = '0%';
  $('#update-progress-value').textContent = '0%';
  if (!busy) $('#progress-panel').classList.add('hidden');
}

function finishProgress(message) {
  dropQueuedProgress();
  drawProgress({ current: 1, total: 1, message });
  $('#progress-label').textContent = t('complete');
}

const operationButtons = ['#pack-button', '#unpack-button', '#verify-button', '#inspect-button'];
const operationStarters = { pack: '#pack-button', unpack: '#unpack-button', verify: '#verify-button' };

// A focused button that is disabled drops the focus to the body, and the keyboard with it: once
// the button is enabled again it gets the focus back, unless the user has put it elsewhere.
function restoreFocus(button) {
  const active = document.activeElement;
  if (button && (active === null || active === document.body)) button.focus({ preventScroll: true });
}

function setOperationButtonsDisabled(disabled) {
  operationButtons.forEach((id) => {
    $(id).disabled = disabled;
  });
}

async function runOperation(command, args) {
  if (busy) return;
  if (!invoke) {
    setStatus(BRIDGE_UNAVAILABLE, true);
    return;
  }
  busy = true;
  setOperationButtonsDisabled(true);
  showProgress();
  // The last result, an error among them, is not this operation's.
  setStatus(t('working'));
  try {
    const result = await invoke(command, args);
    finishProgress(result);
    setStatus(result);
  } catch (error) {
    setStatus(errorText(error), true);
    dropQueuedProgress();
    $('#progress-panel').classList.add('hidden');
  } finally {
    busy = false;
    setOperationButtonsDisabled(false);
    restoreFocus($(operationStarters[command]));
  }
}

async function choose(command, args = {}) {
  if (!invoke) return null;
  try {
    return await invoke(command, args);
  } catch (error) {
    setStatus(errorText(error), true);
    return null;
  }
}

function requirePaths(...paths) {
  if (paths.every((path) => typeof path === 'string' && path.length > 0)) return true;
  setStatus(t('missingFields'), true);
  return false;
}

function formatBytes(value) {
  const units = ['B', 'KB', 'MB', 'GB'];
  let size = Number(value) || 0;
  let unit = 0;
  while (size >= 1024 && unit < units.length - 1) {
    size /= 1024;
    unit += 1;
  }
  return `${size.toFixed(unit === 0 ? 0 : 1)} ${units[unit]}`;
}

function escapeHtml(value) {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\u00a0/g, '&nbsp;');
}

// The archive table holds only the rows near what its block shows, a few screens either side,
// and stands in for the others with two empty rows of their height, so that the block scrolls
// as far as all of them: laid out at once, an archive of 100,000 entries held the page for
// seconds. The rows are drawn again as the block scrolls.
const ARCHIVE_SCREENS_AROUND = 3;
const ARCHIVE_FIRST_ROWS = 40;
let archiveTable = null;

// An entry's three cells as the table shows them: path, size, the digest's first 16 digits.
function archiveCells(entry) {
  return [String(entry.path ?? ''), formatBytes(entry.size), `${String(entry.sha256 ?? '').slice(0, 16)}...`];
}

function archiveRow(entry) {
  return `<tr>${archiveCells(entry).map((text) => `<td>${escapeHtml(text)}</td>`).join('')}</tr>`;
}

function archiveSpacer(height) {
  return height > 0
    ? `<tr class="archive-spacer" aria-hidden="true"><td colspan="3" style="height: ${height}px"></td></tr>`
    : '';
}

function drawArchiveRows(table, first, last) {
  const rows = table.files.slice(first, last).map(archiveRow).join('');
  table.body.innerHTML = archiveSpacer(first * table.pitch) + rows +
    archiveSpacer((table.files.length - last) * table.pitch);
  table.first = first;
  table.last = last;
}

// Every row is one line of the same height; the first ones drawn tell it, once the block is laid
// out (an answer that comes while another page shows is measured when Archive Tools shows).
function measureArchiveRows(table) {
  const rows = table.body.rows;
  if (!rows.length || !rows[0].getClientRects().length) return false;
  const block = $('#archive-info');
  const top = rows[0].getBoundingClientRect().top;
  table.pitch = rows.length > 1
    ? (rows[rows.length - 1].getBoundingClientRect().top - top) / (rows.length - 1)
    : rows[0].getBoundingClientRect().height;
  table.bodyTop = top - block.getBoundingClientRect().top - block.clientTop + block.scrollTop;
  return table.pitch > 0;
}

// Draws the rows again once what the block shows comes within a screen of the drawn ones' end.
function followArchiveScroll() {
  const table = archiveTable;
  if (!table || !table.files.length) return;
  if (!table.pitch && !measureArchiveRows(table)) return;
  const block = $('#archive-info');
  const count = table.files.length;
  const shown = Math.max(1, Math.ceil(block.clientHeight / table.pitch));
  const from = Math.min(count, Math.max(0, Math.floor((block.scrollTop - table.bodyTop) / table.pitch)));
  const to = Math.min(count, from + shown + 1);
  const drawn = table.spaced && from >= table.first && to <= table.last;
  const near = (from < table.first + shown && table.first > 0) || (to > table.last - shown && table.last < count);
  if (drawn && !near) return;
  const around = shown * ARCHIVE_SCREENS_AROUND;
  drawArchiveRows(table, Math.max(0, from - around), Math.min(count, to + around));
  table.spaced = true;
}

// The columns take the widths of their widest entries, so that they keep their places
// whichever rows are drawn and the block scrolls sideways as far as the longest path. Measuring
// every text costs the web view some 12 µs; a text's width is first taken as the sum of its
// characters' (each measured once), and only the widest few of each column are measured
// whole. The entries are gone through a slice at a time between the page's other work.
const ARCHIVE_WIDEST_KEPT = 16;

function widenArchiveColumns(table) {
  const cell = table.body.querySelector('td');
  if (!cell) return;
  const style = getComputedStyle(cell);
  const context = document.createElement('canvas').getContext('2d');
  context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
  const characters = new Float64Array(0x10000).fill(-1);
  const roughWidth = (text) => {
    let width = 0;
    for (let i = 0; i < text.length; i += 1) {
      const code = text.charCodeAt(i);
      if (characters[code] < 0) characters[code] = context.measureText(text[i]).width;
      width += characters[code];
    }
    return width;
  };
  // Per column, its widest texts so far by their rough widths, widest first.
  const widest = [[], [], []];
  const keep = (column, text) => {
    const kept = widest[column];
    const width = roughWidth(text);
    if (kept.length === ARCHIVE_WIDEST_KEPT && width <= kept[kept.length - 1][0]) return;
    if (kept.some(([, other]) => other === text)) return;
    let at = kept.findIndex(([other]) => width > other);
    if (at < 0) at = kept.length;
    kept.splice(at, 0, [width, text]);
    if (kept.length > ARCHIVE_WIDEST_KEPT) kept.pop();
  };
  let next = 0;
  const measure = () => {
    if (archiveTable !== table) return;
    const end = performance.now() + 8;
    while (next < table.files.length && (next % 256 !== 0 || performance.now() < end)) {
      archiveCells(table.files[next]).forEach((text, column) => keep(column, text));
      next += 1;
    }
    if (next < table.files.length) {
      setTimeout(measure, 0);
      return;
    }
    table.head.forEach((header, column) => {
      const width = Math.max(0, ...widest[column].map(([, text]) => context.measureText(text).width));
      header.style.minWidth = `${Math.ceil(width + padding) + 1}px`;
    });
  };
  measure();
}

function renderArchive(info) {
  const files = Array.isArray(info.files) ? info.files : [];
  const block = $('#archive-info');
  block.innerHTML =
    '<div class="archive-summary">' +
    `<span>${files.length} ${escapeHtml(t('files'))}</span>` +
    `<span>${escapeHtml(t('original'))}: ${formatBytes(info.original_size)}</span>` +
    `<span>${escapeHtml(t('compressed'))}: ${formatBytes(info.compressed_size)}</span>` +
    '</div>' +
    `<table><thead><tr><th>${escapeHtml(t('file'))}</th><th>${escapeHtml(t('original'))}</th><th>SHA-256</th></tr></thead>` +
    '<tbody></tbody></table>';
  block.classList.remove('hidden');
  block.scrollTop = 0;
  block.scrollLeft = 0;
  const table = { files, body: block.querySelector('tbody'), head: [...block.querySelectorAll('th')],
    pitch: 0, bodyTop: 0, first: 0, last: 0, spaced: false };
  archiveTable = table;
  if (!files.length) return;
  drawArchiveRows(table, 0, Math.min(files.length, ARCHIVE_FIRST_ROWS));
  followArchiveScroll();
  widenArchiveColumns(table);
}

// What the archive block shows belongs to the archive named in Archive Tools when it was
// read: naming another one, or verifying, takes it away, and an inspection's answer that
// comes after either is not shown.
let archiveViews = 0;

function dropArchiveView() {
  archiveViews += 1;
  archiveTable = null;
  const block = $('#archive-info');
  block.classList.add('hidden');
  block.innerHTML = '';
}

// Puts a path into its field as the page does; another archive named in Archive Tools drops
// the table of the one before.
function setPath(fieldId, path) {
  const field = $(fieldId);
  if (fieldId === '#inspect-archive' && field.value !== path) dropArchiveView();
  field.value = path;
}

function useDroppedPath(path) {
  if (!path) return;
  const text = String(path);
  if (text.toLowerCase().endsWith('.zorv')) {
    setPath('#unpack-archive', text);
    setPath('#inspect-archive', text);
    openWorkspace('extract');
  } else {
    setPath('#pack-input', text);
    openWorkspace('compress');
  }
  setStatus(text);
}

function selectInputKind(selected) {
  inputKind = selected.dataset.inputKind;
  $$('[data-input-kind]').forEach((button) => {
    button.classList.toggle('active', button === selected);
  });
  $('#pack-input').value = '';
}

// Each browse button: its field, and the dialog command it asks for with its arguments and the
// key of the dialog's title.
const browseButtons = [
  ['#pick-pack-input', '#pack-input', () => (inputKind === 'folder'
    ? ['pick_folder', { zorvOnly: false }, 'pickCompressFolder']
    : ['pick_file', { zorvOnly: false }, 'pickCompressFile'])],
  ['#pick-pack-output', '#pack-output', () => ['save_archive', {}, 'pickOutput']],
  ['#pick-unpack-archive', '#unpack-archive', () => ['pick_file', { zorvOnly: true }, 'pickExtractArchive']],
  ['#pick-unpack-destination', '#unpack-destination', () => ['pick_folder', {}, 'pickDestination']],
  ['#pick-inspect-archive', '#inspect-archive', () => ['pick_file', { zorvOnly: true }, 'pickInspectArchive']],
];

// The dialog says what it chooses and opens where the field's path lies.
async function browse(fieldId, [command, args, titleKey]) {
  const path = await choose(command, { ...args, title: t(titleKey), currentPath: $(fieldId).value });
  setPath(fieldId, typeof path === 'string' ? path : '');
}

function handlePack() {
  const input = $('#pack-input').value;
  const output = $('#pack-output').value;
  if (requirePaths(input, output)) runOperation('pack', { input, output });
}

function handleUnpack() {
  const archive = $('#unpack-archive').value;
  const destination = $('#unpack-destination').value;
  if (requirePaths(archive, destination)) runOperation('unpack', { archive, destination });
}

function handleVerify() {
  const archive = $('#inspect-archive').value;
  if (!requirePaths(archive) || busy) return;
  dropArchiveView();
  runOperation('verify', { archive });
}

async function handleInspect() {
  const archive = $('#inspect-archive').value;
  if (!requirePaths(archive)) return;
  const view = ++archiveViews;
  const current = () => view === archiveViews && $('#inspect-archive').value === archive;
  try {
    const info = await invoke('inspect_archive', { archive });
    // Reading a large archive's answer took the page a while: what the user did meanwhile is
    // answered before the table is drawn, in a task of its own.
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!current()) return;
    renderArchive(info);
    setStatus(t('complete'));
  } catch (error) {
    if (current()) setStatus(errorText(error), true);
  }
}

async function handleUpdateButton() {
  const button = $('#check-update-button');
  const result = $('#update-result');
  button.disabled = true;
  const installing = Boolean(availableUpdate);
  try {
    if (installing) {
      result.textContent = t('downloadingUpdate');
      $('#update-progress').classList.remove('hidden');
      await invoke('install_update', { update: availableUpdate });
    } else {
      availableUpdate = (await invoke('check_update', {})) || null;
      if (availableUpdate) {
        result.textContent =
          `${t('updateAvailable')}: Zembrix ${availableUpdate.version}. ${availableUpdate.notes ?? ''}`;
        button.textContent = t('installUpdate');
      } else {
        result.textContent = t('noUpdates');
      }
    }
  } catch (error) {
    result.textContent = errorText(error);
    if (installing) abandonDownloadProgress();
  } finally {
    button.disabled = false;
    restoreFocus(button);
  }
}

// The program's native drag and drop tells the page about hovering and dropped paths; the view's
// own handling of a drop (opening the file in place of the page) is turned off.
function bindDragAndDrop() {
  const dropZone = $('#drop-zone');
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => event.preventDefault());
  if (!bridge || typeof bridge.listen !== 'function') return;
  const subscribe = (name, handler) => {
    Promise.resolve(bridge.listen(name, handler)).catch(() => {});
  };
  subscribe('drag-hover', (event) => {
    dropZone.classList.toggle('dragging', Boolean(event && event.payload && event.payload.hovering));
  });
  subscribe('drag-drop', (event) => {
    dropZone.classList.remove('dragging');
    const paths = event && event.payload && Array.isArray(event.payload.paths) ? event.payload.paths : [];
    useDroppedPath(paths[0]);
  });
}

initialize();
