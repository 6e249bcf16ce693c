// The device proof every account request carries: the client id sealed with
// AES-256-GCM under a key that HKDF-SHA-256 derives from the two values the
// service shares with the page. A fresh IV per proof, so no two are alike.
import { bytesToBase64Chunked } from '../bridge/base64.ts';

export interface ServiceKeys {
  seed: string;
  info: string;
}

const IV_BYTES = 12;
const TAG_BITS = 128;

export async function deriveClientKey(keys: ServiceKeys, info: string = keys.info): Promise<CryptoKey> {
  const utf8 = new TextEncoder();
  const material = await crypto.subtle.importKey('raw', utf8.encode(keys.seed + info), 'HKDF', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: utf8.encode(keys.seed), info: utf8.encode(info) },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

// Base64 of IV, ciphertext and tag, in this order.
export async function encryptForService(text: string, keys: ServiceKeys, info: string = keys.info): Promise<string> {
  const key = await deriveClientKey(keys, info);
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: TAG_BITS }, key, new TextEncoder().encode(text)),
  );
  const out = new Uint8Array(IV_BYTES + sealed.length);
  out.set(iv, 0);
  out.set(sealed, IV_BYTES);
  return bytesToBase64Chunked(out);
}
