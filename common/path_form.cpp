#include "common/path_form.h"

namespace velmo {
namespace {

constexpr std::size_t kLegacyMaxPath = 248;  // CreateDirectoryW's limit, NUL included

bool is_separator(char16_t u) { return u == u'\\' || u == u'/'; }

bool is_drive_absolute(OsStringView p) {
  return p.size() >= 3 && !is_separator(p[0]) && p[1] == u':' && is_separator(p[2]);
}

// Length of the root part: "C:\", "C:", "\\server\share\", "\\?\C:\", "\".
std::size_t root_length(OsStringView p) {
  if (p.starts_with(u"\\\\?\\") || p.starts_with(u"\\??\\")) {
    OsStringView rest = p.substr(4);
    if (rest.starts_with(u"UNC\\")) {
      std::size_t server_end = rest.find(u'\\', 4);
      if (server_end == OsStringView::npos) return p.size();
      std::size_t share_end = rest.find(u'\\', server_end + 1);
      return share_end == OsStringView::npos ? p.size() : 4 + share_end + 1;
    }
    if (rest.size() >= 2 && rest[1] == u':') {
      return 4 + ((rest.size() >= 3 && rest[2] == u'\\') ? 3 : 2);
    }
    std::size_t end = rest.find(u'\\');
    return end == OsStringView::npos ? p.size() : 4 + end + 1;
  }
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    std::size_t server_end = 2;
    while (server_end < p.size() && !is_separator(p[server_end])) ++server_end;
    if (server_end >= p.size()) return p.size();
    std::size_t share_end = server_end + 1;
    while (share_end < p.size() && !is_separator(p[share_end])) ++share_end;
    return share_end >= p.size() ? p.size() : share_end + 1;
  }
  if (p.size() >= 2 && !is_separator(p[0]) && p[1] == u':') {
    return (p.size() >= 3 && is_separator(p[2])) ? 3 : 2;
  }
  if (!p.empty() && is_separator(p[0])) return 1;
  return 0;
}

}  // namespace

bool is_absolute_path(OsStringView path) {
  return is_drive_absolute(path) ||
         (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]));
}

Result<OsString> win32_file_path(OsStringView path, const FullPathLookup& full_path) {
  if (path.empty() || path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\")) {
    return OsString(path) + u'\0';
  }
  if (path.size() + 1 < kLegacyMaxPath) {
    const bool bare_drive = path.size() == 2 && !is_separator(path[0]) && path[1] == u':';
    const bool network = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
    if (bare_drive || is_drive_absolute(path) || network) return OsString(path) + u'\0';
  }
  Result<OsString> absolute = full_path(path);
  if (!absolute) return absolute.error();
  OsStringView abs = *absolute;
  OsString out;
  if (abs.size() >= 3 && abs[1] == u':' && abs[2] == u'\\') {
    out = u"\\\\?\\" + OsString(abs);
  } else if (abs.starts_with(u"\\\\.\\")) {
    out = u"\\\\?\\" + OsString(abs.substr(4));
  } else if (abs.starts_with(u"\\\\?\\") || abs.starts_with(u"\\??\\")) {
    out = OsString(abs);
  } else if (abs.starts_with(u"\\\\")) {
    out = u"\\\\?\\UNC\\" + OsString(abs.substr(2));
  } else {
    out = OsString(abs);
  }
  out.push_back(u'\0');
  return out;
}

std::optional<OsString> parent_path(OsStringView path) {
  const std::size_t root = root_length(path);
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  if (end <= root) return std::nullopt;
  std::size_t cut = end;
  while (cut > root && !is_separator(path[cut - 1])) --cut;
  while (cut > root && is_separator(path[cut - 1])) --cut;
  return OsString(path.substr(0, cut));
}

}  // namespace velmo
