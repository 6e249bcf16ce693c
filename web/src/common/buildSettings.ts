// Settings fixed when the page is bundled. The bundler defines the globals;
// without it (unit tests) the development values stand.
declare const __QX_CORE_MODULE_URL__: string | undefined;
declare const __QX_SITE_URL__: string | undefined;
declare const __QX_HELP_URL__: string | undefined;
declare const __QX_ACCOUNT_API_BASE__: string | undefined;
declare const __QX_ACCOUNT_KEY_SEED__: string | undefined;
declare const __QX_ACCOUNT_KEY_INFO__: string | undefined;

// The judge core module's hashed name under "/assets/".
export const CORE_MODULE_URL: string =
  typeof __QX_CORE_MODULE_URL__ === 'string' ? __QX_CORE_MODULE_URL__ : '/assets/qx_core.wasm';
// The maker's web address (About dialog) and the online help address.
export const SITE_URL: string = typeof __QX_SITE_URL__ === 'string' ? __QX_SITE_URL__ : 'https://www.kelmora.invalid/';
export const HELP_URL: string =
  typeof __QX_HELP_URL__ === 'string' ? __QX_HELP_URL__ : 'https://www.kelmora.invalid/quorvex/help/';

// The account service: its https base address and the two values its device
// proof is keyed by. They are given only when a release is bundled and are
// never kept in the sources; without them the account features say that the
// service is not configured. Anything shipped in the page is readable by
// whoever has the program, so these identify the client, they guard nothing.
export const ACCOUNT_API_BASE: string =
  typeof __QX_ACCOUNT_API_BASE__ === 'string' ? __QX_ACCOUNT_API_BASE__ : '';
export const ACCOUNT_KEY_SEED: string =
  typeof __QX_ACCOUNT_KEY_SEED__ === 'string' ? __QX_ACCOUNT_KEY_SEED__ : '';
export const ACCOUNT_KEY_INFO: string =
  typeof __QX_ACCOUNT_KEY_INFO__ === 'string' ? __QX_ACCOUNT_KEY_INFO__ : '';
