// Settings fixed when the page is bundled. The bundler defines the globals;
// without it (unit tests) the development values stand.
declare const __QX_CORE_MODULE_URL__: string | undefined;
declare const __QX_SITE_URL__: string | undefined;
declare const __QX_HELP_URL__: string | undefined;

// The judge core module's hashed name under "/assets/".
export const CORE_MODULE_URL: string =
  typeof __QX_CORE_MODULE_URL__ === 'string' ? __QX_CORE_MODULE_URL__ : '/assets/qx_core.wasm';
// The maker's web address (About dialog) and the online help address.
export const SITE_URL: string = typeof __QX_SITE_URL__ === 'string' ? __QX_SITE_URL__ : 'https://www.kelmora.invalid/';
export const HELP_URL: string =
  typeof __QX_HELP_URL__ === 'string' ? __QX_HELP_URL__ : 'https://www.kelmora.invalid/quorvex/help/';
