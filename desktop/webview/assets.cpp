/*
 * Finds a path in a table of brotli streams by exact key and unpacks the match into a new string
 * at every call, with no cache. page_asset runs find_asset over the page's own table and then
 * fills in the policy, which find_asset leaves empty. The MIME type comes from the key's
 * extension, not from the bytes.
 */
#include "desktop/webview/assets.h"

#include <brotli/decode.h>

#include "base/text.h"
#include "platform/system.h"

namespace qx::desktop {

std::optional<Asset> page_asset(std::string_view key) {
  auto asset = find_asset(kPageAssets, kPageAssetsCount, key);
  if (asset) asset->content_security_policy = kPageContentSecurityPolicy;
  return asset;
}

std::optional<Asset> find_asset(const EmbeddedAsset* table, size_t count, std::string_view key) {
  for (size_t i = 0; i < count; ++i) {
    const EmbeddedAsset& a = table[i];
    if (a.key != key) continue;
    // The buffer has exactly raw_size bytes. Content longer than the table says makes the decoder
    // fail, and shorter content shows in out_size, which the decoder sets to the bytes written.
    std::string bytes(a.raw_size, '\0');
    size_t out_size = bytes.size();
    auto result = BrotliDecoderDecompress(a.size, reinterpret_cast<const uint8_t*>(a.data), &out_size,
                                          reinterpret_cast<uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != a.raw_size) {
      platform::error_line("desktop: embedded page file " + std::string(key) + " does not decompress");
      return std::nullopt;
    }
    return Asset{mime_for_path(key), std::move(bytes), {}};
  }
  return std::nullopt;
}

std::vector<std::string> page_asset_keys() {
  std::vector<std::string> keys;
  for (size_t i = 0; i < kPageAssetsCount; ++i) keys.emplace_back(kPageAssets[i].key);
  return keys;
}

std::string mime_for_path(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string ext = ascii_lower(path.substr(dot + 1));
  struct Entry {
    std::string_view ext, mime;
  };
  // The local-file route keeps only types that begin with "video/", so an entry here also decides
  // which local files go out as video.
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"webp", "image/webp"}, {"ico", "image/x-icon"},
      {"wasm", "application/wasm"}, {"txt", "text/plain; charset=utf-8"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"webm", "video/webm"}, {"ogg", "video/ogg"},
      {"ogv", "video/ogg"}, {"mov", "video/quicktime"},
  };
  for (const auto& t : kTypes) {
    if (t.ext == ext) return std::string(t.mime);
  }
  return "application/octet-stream";
}

}  // namespace qx::desktop
