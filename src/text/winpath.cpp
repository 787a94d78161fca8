#include "text/winpath.h"

#include "base/ascii.h"
#include "platform/normalize.h"
#include "text/name_case.h"

namespace orvik::winpath {
namespace {

bool sep(char c) { return c == '\\' || c == '/'; }

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the path element that starts at i.
size_t elementEnd(std::string_view p, size_t i) {
  while (i < p.size() && !sep(p[i])) ++i;
  return i;
}

std::string slashes(std::string s) {
  for (auto& c : s)
    if (c == '/') c = '\\';
  return s;
}

// The UTF-16 units Windows sees. A byte that is not UTF-8 becomes a lone low
// surrogate of its own, so two different byte strings never compare equal.
std::u16string units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decodeUtf8(s, i, c);
    if (n == 0) {
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[i])));
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return platform::equalIgnoreCaseOrdinal(units(a), units(b));
}

size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && letter(p[0]) && p[1] == ':') return 2;
  if (p.size() < 3 || !sep(p[0]) || !sep(p[1]) || sep(p[2])) return 0;
  if ((p[2] == '?' || p[2] == '.') && p.size() >= 4 && sep(p[3])) {
    // Device paths: "\\?\C:", "\\.\pipe", "\\?\UNC\server\share".
    size_t e = elementEnd(p, 4);
    if (equalFoldAscii(p.substr(4, e - 4), "UNC") && e < p.size()) {
      size_t server = elementEnd(p, e + 1);
      if (server >= p.size()) return server;
      return elementEnd(p, server + 1);
    }
    return e;
  }
  if (p[2] == '.' || p[2] == '?') return 0;
  size_t server = elementEnd(p, 2);
  if (server >= p.size()) return server;
  return elementEnd(p, server + 1);
}

std::string clean(std::string_view original) {
  size_t vol = volumeLength(original);
  std::string volume = slashes(std::string(original.substr(0, vol)));
  std::string_view p = original.substr(vol);
  if (p.empty()) {
    // A UNC or device volume alone is complete; "C:" means that drive's
    // current folder.
    if (vol > 1 && sep(original[0]) && sep(original[1])) return volume;
    return volume + ".";
  }
  bool rooted = sep(p[0]);
  std::string out;
  size_t dotdot = 0;  // out[:dotdot] cannot be backed out of
  size_t r = 0, n = p.size();
  if (rooted) {
    out += '\\';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (sep(p[r])) {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || sep(p[r + 1]))) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || sep(p[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '\\') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '\\';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
      size_t e = elementEnd(p, r);
      out.append(p.substr(r, e - r));
      r = e;
    }
  }
  if (out.empty()) out.push_back('.');
  // A relative path must not turn into a drive by cleaning ("x\..\C:y").
  if (vol == 0 && !rooted) {
    size_t first = out.find('\\');
    if (out.substr(0, first).find(':') != std::string::npos) out = ".\\" + out;
  }
  return volume + out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string b;
  char last = 0;
  for (std::string_view e : parts) {
    if (b.empty()) {
      // the first non-empty part as it is
    } else if (sep(last)) {
      // No "\\" out of parts that are not UNC.
      while (!e.empty() && sep(e[0])) e.remove_prefix(1);
    } else if (last == ':') {
      // "C:" + "x" stays relative to the drive's current folder.
    } else if (!e.empty()) {
      b += '\\';
      last = '\\';
    }
    if (!e.empty()) {
      b.append(e);
      last = e.back();
    }
  }
  if (b.empty()) return "";
  return clean(b);
}

std::string join(std::string_view a, std::string_view b) { return join({std::string(a), std::string(b)}); }

std::string folder(std::string_view p) {
  size_t vol = volumeLength(p);
  size_t i = p.size();
  while (i > vol && !sep(p[i - 1])) --i;
  std::string dir = clean(p.substr(vol, i - vol));
  if (dir == "." && vol > 2) return slashes(std::string(p.substr(0, vol)));
  return slashes(std::string(p.substr(0, vol))) + dir;
}

std::string baseName(std::string_view p) {
  size_t i = p.find_last_of("\\/");
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string extension(std::string_view p) {
  std::string base = baseName(p);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? "" : base.substr(dot);
}

bool isAbs(std::string_view p) {
  size_t vol = volumeLength(p);
  if (vol == 0) return false;
  if (sep(p[0]) && sep(p[1])) return true;
  return vol < p.size() && sep(p[vol]);
}

bool cleanAbs(std::string_view p) { return isAbs(p) && clean(p) == p; }

bool same(std::string_view a, std::string_view b) { return sameName(clean(a), clean(b)); }

bool isDriveRoot(std::string_view p) {
  std::string c = clean(p);
  return c.size() == 3 && letter(c[0]) && c[1] == ':' && c[2] == '\\';
}

static bool deviceName(std::string_view element) {
  // Windows takes the name before the first "." and without trailing
  // spaces and colons.
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.remove_suffix(1);
  static constexpr std::string_view kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (std::string_view n : kNames)
    if (equalFoldAscii(base, n)) return true;
  if (base.size() == 4 && (equalFoldAscii(base.substr(0, 3), "COM") || equalFoldAscii(base.substr(0, 3), "LPT")))
    return base[3] >= '0' && base[3] <= '9';
  // COM and LPT with a superscript digit: "¹", "²", "³".
  if (base.size() == 5 && (equalFoldAscii(base.substr(0, 3), "COM") || equalFoldAscii(base.substr(0, 3), "LPT")))
    return base.substr(3) == "\xC2\xB9" || base.substr(3) == "\xC2\xB2" || base.substr(3) == "\xC2\xB3";
  return false;
}

bool hasDeviceName(std::string_view p) {
  size_t i = volumeLength(p);
  while (i < p.size()) {
    while (i < p.size() && sep(p[i])) ++i;
    size_t e = elementEnd(p, i);
    if (e > i && deviceName(p.substr(i, e - i))) return true;
    i = e;
  }
  return false;
}

bool under(std::string_view path, std::string_view folderPath) {
  if (path.empty() || path.find("..") != std::string_view::npos || hasDeviceName(path)) return false;
  std::u16string p = units(clean(path));
  std::u16string f = units(clean(folderPath));
  if (platform::equalIgnoreCaseOrdinal(p, f)) return true;
  if (f.empty() || f == u".") return false;
  if (f.back() != u'\\') f += u'\\';
  // One unit maps to one unit, so the folder is a prefix of the same length.
  return p.size() > f.size() && platform::equalIgnoreCaseOrdinal(std::u16string_view(p).substr(0, f.size()), f);
}

bool under(std::string_view path, const std::vector<std::string>& folders) {
  for (const auto& f : folders)
    if (under(path, f)) return true;
  return false;
}

}  // namespace orvik::winpath
