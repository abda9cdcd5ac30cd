#include "util/paths.hpp"

#include <vector>

namespace quorrin::paths {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == kSeparator;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find(kSeparator, i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  if (rooted) out += kSeparator;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += kSeparator;
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

bool is_abs(std::string_view p) { return !p.empty() && p[0] == kSeparator; }

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s += kSeparator;
  s += b;
  return clean(s);
}

std::string join(std::string_view a, std::string_view b, std::string_view c) { return join(join(a, b), c); }

std::string dir(std::string_view p) {
  size_t i = p.rfind(kSeparator);
  if (i == std::string_view::npos) return ".";
  return clean(p.substr(0, i + 1));
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == kSeparator) p.remove_suffix(1);
  if (p == "/") return "/";
  size_t i = p.rfind(kSeparator);
  if (i != std::string_view::npos) p = p.substr(i + 1);
  return std::string(p);
}

std::string ext(std::string_view p) {
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == kSeparator) break;
    if (c == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

Result<std::string> abs(std::string_view p) {
  if (is_abs(p)) return clean(p);
  TRY_ASSIGN(std::string wd, cwd());
  return join(wd, p);
}

Result<std::string> rel(std::string_view basepath, std::string_view target) {
  std::string b = clean(basepath);
  std::string t = clean(target);
  if (b == t) return std::string(".");
  if (b == ".") b.clear();
  if (is_abs(b) != is_abs(t)) {
    return fail("Rel: can't make " + std::string(target) + " relative to " + std::string(basepath));
  }
  auto segs = [](const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find(kSeparator, i);
      if (j == std::string::npos) j = s.size();
      if (j > i) out.emplace_back(s.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  auto bs = segs(b);
  auto ts = segs(t);
  size_t k = 0;
  while (k < bs.size() && k < ts.size() && bs[k] == ts[k]) ++k;
  for (size_t i = k; i < bs.size(); ++i) {
    if (bs[i] == "..") {
      return fail("Rel: can't make " + std::string(target) + " relative to " + std::string(basepath));
    }
  }
  std::string out;
  for (size_t i = k; i < bs.size(); ++i) {
    if (!out.empty()) out += kSeparator;
    out += "..";
  }
  for (size_t i = k; i < ts.size(); ++i) {
    if (!out.empty()) out += kSeparator;
    out += ts[i];
  }
  if (out.empty()) return std::string(".");
  return out;
}

}  // namespace quorrin::paths
