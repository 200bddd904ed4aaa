// The page's expected texts, key by key in the order the table keeps them, written out
// independently of app.js so that a changed accent, ellipsis or order shows up.
'use strict';

const rows = [
  ['home', 'Inicio', 'Home'],
  ['settings', 'Ajustes', 'Settings'],
  ['updates', 'Actualizaciones', 'Updates'],
  ['account', 'Cuenta', 'Account'],
  ['search', 'Buscar', 'Search'],
  ['homeSubtitle', 'Comprime, extrae y revisa tus archivos .zorv.', 'Compress, extract and inspect your .zorv files.'],
  ['compress', 'Comprimir', 'Compress'],
  ['extract', 'Extraer', 'Extract'],
  ['tools', 'Herramientas', 'Tools'],
  ['dropTitle', 'Arrastra y suelta', 'Drag and drop'],
  ['dropHint', 'Suelta un archivo, carpeta o archivo .zorv.', 'Drop a file, folder or .zorv archive.'],
  ['compressHint', 'Crea un archivo .zorv desde un archivo o carpeta.', 'Create a .zorv archive from a file or folder.'],
  ['file', 'Archivo', 'File'],
  ['folder', 'Carpeta', 'Folder'],
  ['input', 'Entrada', 'Input'],
  ['output', 'Salida', 'Output'],
  ['browse', 'Buscar', 'Browse'],
  ['extractHint', 'Recupera el contenido de un archivo .zorv.', 'Recover the contents of a .zorv archive.'],
  ['archive', 'Archivo', 'Archive'],
  ['destination', 'Destino', 'Destination'],
  ['inspectHint', 'Consulta el contenido y verifica su integridad.', 'View contents and verify archive integrity.'],
  ['info', 'Información', 'Information'],
  ['verify', 'Verificar', 'Verify'],
  ['settingsSubtitle', 'Personaliza el idioma y la apariencia de Zembrix.', 'Customize Zembrix language and appearance.'],
  ['theme', 'Tema', 'Theme'],
  ['automatic', 'Automático', 'Automatic'],
  ['light', 'Claro', 'Light'],
  ['dark', 'Oscuro', 'Dark'],
  ['language', 'Idioma', 'Language'],
  ['updatesSubtitle', 'Mantén Zembrix actualizado.', 'Keep Zembrix up to date.'],
  ['installedVersion', 'Versión instalada', 'Installed version'],
  ['checkUpdates', 'Buscar actualizaciones', 'Check for updates'],
  ['installUpdate', 'Descargar e instalar', 'Download and install'],
  ['downloadingUpdate', 'Descargando actualización...', 'Downloading update...'],
  ['accountSubtitle', 'La cuenta VELORANDIX llegará próximamente.', 'VELORANDIX accounts are coming soon.'],
  ['comingSoon', 'Próximamente', 'Coming soon'],
  ['ready', 'Listo', 'Ready'],
  ['working', 'Trabajando...', 'Working...'],
  ['complete', 'Operación completada.', 'Operation complete.'],
  ['missingFields', 'Selecciona las rutas necesarias.', 'Select the required paths.'],
  ['noUpdates', 'Zembrix está actualizado.', 'Zembrix is up to date.'],
  ['updateAvailable', 'Nueva versión disponible', 'New version available'],
  ['files', 'archivos', 'files'],
  ['original', 'Original', 'Original'],
  ['compressed', 'Comprimido', 'Compressed'],
  ['searchPlaceholder', 'Buscar en Zembrix...', 'Search Zembrix...'],
];

const texts = {
  es: Object.fromEntries(rows.map(([key, es]) => [key, es])),
  en: Object.fromEntries(rows.map(([key, , en]) => [key, en])),
};

module.exports = { rows, texts };
