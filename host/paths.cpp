#include "host/paths.h"

#include <cstddef>

namespace host::paths {
namespace {

template <typename Char>
using Text = std::basic_string<Char>;

template <typename Char>
bool SeparatorAt(const Text<Char>& path, std::size_t at) {
  return at < path.size() && IsSeparator(path[at]);
}

// Where the part that starts at `from` ends: at the next separator, or at
// the end of the path.
template <typename Char>
std::size_t PartEnd(const Text<Char>& path, std::size_t from) {
  while (from < path.size() && !IsSeparator(path[from])) ++from;
  return from;
}

// "UNC", letter case aside, as the part at `from`.
template <typename Char>
bool IsUncPart(const Text<Char>& path, std::size_t from) {
  if (PartEnd(path, from) != from + 3) return false;
  const char unc[] = "unc";
  for (std::size_t i = 0; i < 3; ++i) {
    Char c = path[from + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    if (c != static_cast<Char>(unc[i])) return false;
  }
  return true;
}

// A share's root from `from` on, the server's name first: "server\share"
// (or "server" alone) ends the root, the separator behind it does not
// belong to it.
template <typename Char>
std::size_t ShareRootEnd(const Text<Char>& path, std::size_t from) {
  const std::size_t server_end = PartEnd(path, from);
  if (!SeparatorAt(path, server_end) || server_end + 1 == path.size() ||
      SeparatorAt(path, server_end + 1)) {
    return server_end;
  }
  return PartEnd(path, server_end + 1);
}

// The prefix "\\?\", with which the system takes a path as it is.
template <typename Char>
bool HasVerbatimPrefix(const Text<Char>& path) {
  return path.size() >= 4 && SeparatorAt(path, 0) && SeparatorAt(path, 1) && path[2] == '?' &&
         SeparatorAt(path, 3);
}

template <typename Char>
std::size_t RootLengthOf(const Text<Char>& path) {
  const std::size_t size = path.size();
  if (HasVerbatimPrefix(path)) {
    // "\\?\UNC\server\share", or "\\?\" and one part, its separator with it
    // ("\\?\C:\", "\\?\Volume{...}\").
    if (IsUncPart(path, 4) && SeparatorAt(path, 7)) return ShareRootEnd(path, 8);
    const std::size_t end = PartEnd(path, 4);
    return SeparatorAt(path, end) ? end + 1 : end;
  }
  if (size >= 3 && SeparatorAt(path, 0) && SeparatorAt(path, 1) && !SeparatorAt(path, 2)) {
    return ShareRootEnd(path, 2);
  }
  if (size >= 2 && !IsSeparator(path[0]) && path[1] == ':') return SeparatorAt(path, 2) ? 3 : 2;
  return SeparatorAt(path, 0) ? 1 : 0;
}

// A drive's root, "C:" or "\\?\C:", given without its separator.
template <typename Char>
bool IsDriveRootWithoutSeparator(const Text<Char>& path) {
  if (path.empty() || IsSeparator(path.back()) || RootLengthOf(path) != path.size()) return false;
  if (path.size() == 2 && path[1] == ':') return true;
  return path.size() > 4 && HasVerbatimPrefix(path) && !IsUncPart(path, 4);
}

template <typename Char>
Text<Char> WithoutTrailing(Text<Char> path) {
  const std::size_t root = RootLengthOf(path);
  while (path.size() > root && IsSeparator(path.back())) path.pop_back();
  return path;
}

template <typename Char>
Text<Char> DirectoryForm(const Text<Char>& directory) {
  Text<Char> form = WithoutTrailing(directory);
  if (IsDriveRootWithoutSeparator(form)) form += static_cast<Char>('\\');
  return form;
}

template <typename Char>
bool IsBare(const Text<Char>& name) {
  if (name.empty()) return false;
  if (name.size() <= 2 && name.find_first_not_of(static_cast<Char>('.')) == Text<Char>::npos) {
    return false;  // "." or ".."
  }
  for (const Char c : name) {
    if (IsSeparator(c) || c == ':') return false;
  }
  return true;
}

template <typename Char>
Text<Char> Comparable(const Text<Char>& path) {
  Text<Char> form = DirectoryForm(path);
  for (Char& c : form) {
    if (c == '/') c = static_cast<Char>('\\');
  }
  return form;
}

template <typename Char>
Text<Char> EndingInBackslash(const Text<Char>& path) {
  if (path.empty() || path.back() == '\\') return path;
  return path + static_cast<Char>('\\');
}

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::string WithoutTrailingSeparators(const std::string& path) { return WithoutTrailing(path); }

bool IsRoot(const std::string& directory) {
  const std::string d = WithoutTrailing(directory);
  return d.empty() || d == "." || RootLengthOf(d) == d.size();
}

std::string AsDirectory(const std::string& directory) { return DirectoryForm(directory); }

SplitPath Split(const std::string& path) {
  const std::string::size_type cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {".", path};
  const std::size_t root = RootLengthOf(path);
  // The last separator belongs to the root: the path is the root and a name.
  if (cut + 1 <= root) return {path.substr(0, root), path.substr(root)};
  return {WithoutTrailing(path.substr(0, cut + 1)), path.substr(cut + 1)};
}

std::string LastPart(const std::string& path) { return Split(path).name; }

bool IsBareName(const std::string& name) { return IsBare(name); }
bool IsBareName(const std::wstring& name) { return IsBare(name); }

std::string ComparisonForm(const std::string& path) { return Comparable(path); }
std::wstring ComparisonForm(const std::wstring& path) { return Comparable(path); }

std::string WithTrailingBackslash(const std::string& path) { return EndingInBackslash(path); }
std::wstring WithTrailingBackslash(const std::wstring& path) { return EndingInBackslash(path); }

}  // namespace host::paths
