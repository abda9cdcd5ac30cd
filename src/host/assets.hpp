// The page, carried inside the program: index.html, its entry script and
// the chunks it fetches on demand, the stylesheets, KaTeX's fonts and the
// icon, each with a gzip copy for browsers that accept it where that saves
// something (fonts and images have none). The table is generated at build time from the page's build output
// (or from the built-in placeholder page when the page is not there).
#pragma once

#include <span>
#include <string_view>

namespace quorrin::host {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/app.js", ...
  std::string_view mime;  // with "; charset=utf-8" for text
  std::string_view bytes;
  std::string_view gzip;  // the same bytes gzip-compressed; empty when that saves little
  std::string_view etag;  // a quoted strong validator of `bytes`
};

std::span<const Asset> Assets();

// The asset served at a request path: "/" is "/index.html"; the query is
// ignored. nullptr when there is none.
const Asset* FindAsset(std::string_view request_path);

// The content-security policy of the page when it is served from
// `origin` (the window's scheme origin, or the browser host's 'self'):
// scripts, styles, fonts and connections from that origin only (no eval,
// no inline script), images also from data: and blob: URLs.
std::string ContentSecurityPolicy(std::string_view origin);

}  // namespace quorrin::host
