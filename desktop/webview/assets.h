// The embedded page: a constant table of page paths to their content,
// brotli-compressed at build time (webview/embed_assets.cpp) from the page's
// folder and decompressed when the web view asks for a path. A path outside
// the table is not found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/webview/webview.h"

namespace qx::desktop {

struct EmbeddedAsset {
  std::string_view key;         // "/index.html", "/assets/...", ...
  const char* data;             // brotli stream
  size_t size;                  // its length
  size_t raw_size;              // the length of the content
};

// The policy every file of the page is served with: the page's own origin
// only, its wasm module, no inline or remote script, no plugins, forms or
// base changes, and never framed. Media may also come from the media scheme
// the web-process extension serves. Network access stays open for the
// race-host link and updates.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src "
    "'self' data: blob:; media-src 'self' blob: quorvex-media:; connect-src 'self' https: http: ws: wss:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The generated table of the page build.
extern const EmbeddedAsset kPageAssets[];
extern const size_t kPageAssetsCount;

// The content and MIME type of a page path, with the page's policy; nullopt
// when it is not in the table (or, a broken build, does not decompress).
std::optional<Asset> page_asset(std::string_view key);
std::vector<std::string> page_asset_keys();
// The same for any generated table, without a policy.
std::optional<Asset> find_asset(const EmbeddedAsset* table, size_t count, std::string_view key);

// The MIME type the web view gets for a path, from its extension.
std::string mime_for_path(std::string_view path);

}  // namespace qx::desktop
