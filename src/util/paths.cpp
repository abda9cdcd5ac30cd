/*
 * Implements the lexical path functions by splitting text into segments between separators and
 * rebuilding it; the file system is reached only through cwd() in abs(). volume_length finds a
 * leading drive or UNC prefix, which the other functions set apart before they look at segments.
 * clean is the normaliser that join, dir, abs and rel all pass through, so their results share its
 * form. The style argument decides which characters are separators and, in rel, whether names
 * compare with ASCII case folding.
 */
#include "util/paths.hpp"

#include <vector>


namespace quorrin::paths {

namespace {

bool is_sep(char c, PathStyle s) { return c == '/' || (s == PathStyle::Windows && c == '\\'); }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal names: byte for byte on POSIX, ASCII letters folded on Windows.
bool same_name(std::string_view a, std::string_view b, PathStyle s) {
  if (s == PathStyle::Posix) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Only non-empty runs between separators are kept, so "//a//b/" gives {"a", "b"}; whether the path
// was rooted must be read before calling this.
std::vector<std::string_view> segments(std::string_view p, PathStyle s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !is_sep(p[j], s)) ++j;
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

size_t volume_length(std::string_view p, PathStyle s) {
  if (s == PathStyle::Posix) return 0;
  // A drive letter and colon give 2 whether or not a separator follows, so "C:x" and "C:\x" both
  // have a two-character volume.
  if (p.size() >= 2 && p[1] == ':' && is_letter(p[0])) return 2;
  // \\server\share: two leading separators, a server name, a share name.
  if (p.size() >= 5 && is_sep(p[0], s) && is_sep(p[1], s) && !is_sep(p[2], s) && p[2] != '.' && p[2] != '?') {
    size_t i = 3;
    while (i < p.size() && !is_sep(p[i], s)) ++i;
    // A server with no share after it, or a doubled separator before the share, is not a volume
    // and gives 0. "\\srv\sh\a" gives 8, the length of "\\srv\sh".
    if (i + 1 >= p.size() || is_sep(p[i + 1], s)) return 0;
    ++i;
    while (i < p.size() && !is_sep(p[i], s)) ++i;
    return i;
  }
  return 0;
}

std::string clean(std::string_view p, PathStyle s) {
  const char sep = separator(s);
  size_t vol = volume_length(p, s);
  // The volume keeps its letters as written; on Windows only its '/' become '\'.
  std::string out(p.substr(0, vol));
  if (s == PathStyle::Windows) {
    for (auto& c : out) {
      if (c == '/') c = '\\';
    }
  }
  p.remove_prefix(vol);
  // A bare volume is returned as is ("C:" stays "C:", not "C:."); an empty path becomes ".".
  if (p.empty()) return vol > 0 ? out : std::string(".");
  bool rooted = is_sep(p[0], s);
  std::vector<std::string_view> parts;
  for (std::string_view seg : segments(p, s)) {
    if (seg == ".") continue;
    if (seg == "..") {
      // A ".." cancels the previous kept segment. One that can't (nothing kept, or only ".."
      // before it) is kept on a relative path and dropped on a rooted one: "a/../../b" gives
      // "../b" and "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  if (rooted) out += sep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  // Reached only with no volume, no root and nothing kept, as for "a/..".
  if (out.empty()) return ".";
  return out;
}

bool is_abs(std::string_view p, PathStyle s) {
  if (s == PathStyle::Posix) return !p.empty() && p[0] == '/';
  size_t vol = volume_length(p, s);
  if (vol == 0) return false;
  if (vol > 2) return true;  // UNC
  // A drive counts as absolute only when a separator follows it: "C:\x" yes, "C:x" no.
  return p.size() > 2 && is_sep(p[2], s);
}

std::string join(std::string_view a, std::string_view b, PathStyle s) {
  // Empty elements are skipped instead of adding a leading or doubled separator; two empty
  // elements give "", not ".".
  if (a.empty()) return b.empty() ? std::string() : clean(b, s);
  if (b.empty()) return clean(a, s);
  std::string j(a);
  j += separator(s);
  j += b;
  return clean(j, s);
}

std::string join(std::string_view a, std::string_view b, std::string_view c, PathStyle s) {
  return join(join(a, b, s), c, s);
}

std::string dir(std::string_view p, PathStyle s) {
  size_t vol = volume_length(p, s);
  size_t i = p.size();
  while (i > vol && !is_sep(p[i - 1], s)) --i;
  std::string d = clean(p.substr(0, i), s);
  // i == 0 means there is no separator at all ("a" gives "."); i == vol means a volume directly
  // followed by a name ("C:a" gives "C:").
  if (i == 0 || (i == vol && vol > 0)) {
    // No separator after the volume: the volume (or ".") is the directory.
    return vol > 0 ? d : std::string(".");
  }
  return d;
}

std::string base(std::string_view p, PathStyle s) {
  if (p.empty()) return ".";
  while (p.size() > 1 && is_sep(p.back(), s)) p.remove_suffix(1);
  p.remove_prefix(volume_length(p, s));
  // A path that is only a volume, such as "C:", or a lone separator returns the separator.
  if (p.empty() || (p.size() == 1 && is_sep(p[0], s))) return std::string(1, separator(s));
  size_t i = p.size();
  while (i > 0 && !is_sep(p[i - 1], s)) --i;
  return std::string(p.substr(i));
}

std::string ext(std::string_view p, PathStyle s) {
  // Scans back from the end and stops at a separator, so a dot in a directory name is never taken:
  // "a.b/c" gives "" and "x.tar.gz" gives ".gz".
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (is_sep(c, s)) break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

Result<std::string> abs(std::string_view p) {
  // An absolute path never consults cwd(), so it cannot fail.
  if (is_abs(p)) return clean(p);
  TRY_ASSIGN(std::string wd, cwd());
  return join(wd, p);
}

Result<std::string> rel(std::string_view basepath, std::string_view target, PathStyle s) {
  const char sep = separator(s);
  std::string b = clean(basepath, s);
  std::string t = clean(target, s);
  auto cannot = [&] {
    return fail("Rel: can't make " + std::string(target) + " relative to " + std::string(basepath));
  };
  if (same_name(b, t, s)) return std::string(".");
  // Without this, "." would count as one segment and rel(".", "a") would give "../a" instead of
  // "a".
  if (b == ".") b.clear();
  if (is_abs(b, s) != is_abs(t, s)) return cannot();
  size_t bv = volume_length(b, s), tv = volume_length(t, s);
  // Volumes must match by name, case folded on Windows; on POSIX both lengths are 0 and this
  // always passes.
  if (!same_name(std::string_view(b).substr(0, bv), std::string_view(t).substr(0, tv), s)) return cannot();
  auto bs = segments(std::string_view(b).substr(bv), s);
  auto ts = segments(std::string_view(t).substr(tv), s);
  size_t k = 0;
  while (k < bs.size() && k < ts.size() && same_name(bs[k], ts[k], s)) ++k;
  for (size_t i = k; i < bs.size(); ++i) {
    // A ".." left in the base past the shared part can't be undone without knowing which directory
    // it climbs to, so rel("..", "a") fails.
    if (bs[i] == "..") return cannot();
  }
  std::string out;
  // One ".." for each remaining base segment, then the remaining target segments: rel("a/b",
  // "a/c/d") gives "../c/d".
  for (size_t i = k; i < bs.size(); ++i) {
    if (!out.empty()) out += sep;
    out += "..";
  }
  for (size_t i = k; i < ts.size(); ++i) {
    if (!out.empty()) out += sep;
    out += ts[i];
  }
  if (out.empty()) return std::string(".");
  return out;
}

}  // namespace quorrin::paths
