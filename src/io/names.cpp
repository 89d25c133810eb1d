#include "io/names.h"

#include <string>
#include <vector>

#include "io/failure.h"
#include "io/host.h"
#include "io/names.h"

namespace qp {
namespace {

constexpr std::size_t kLongestName = 129;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsRefused(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case ':':
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

bool IsWildcard(char c) { return c == '*' || c == '?'; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  }
  return true;
}

// "." is the current directory, named relative to itself.
std::string JoinPath(const std::string& directory, const std::string& part) {
  if (directory.empty() || directory == ".") return part;
  if (directory.back() == '/') return directory + part;
  return directory + "/" + part;
}

// One part of the absolute name: its normalised text, and the host's own
// spelling once known (parts of the host's current directory come known).
struct NamePart {
  std::string Text;
  std::string HostName;
  bool Known = false;
  bool Pattern = false;
};

// The host's name for `part` in `directory`: the exact spelling first, else
// the first name in byte order that differs only in letter case; empty when
// there is none.
std::string FindPart(Host& host, const std::string& directory, const std::string& part) {
  HostFileInfo info;
  if (host.Stat(JoinPath(directory, part), info) == 0) return part;
  std::vector<std::string> names;
  if (host.ListNames(directory, names) < 0) return std::string();
  const std::string* best = nullptr;
  for (const std::string& name : names) {
    if (!SameIgnoringCase(name, part)) continue;
    if (name == part) return name;
    if (best == nullptr || name < *best) best = &name;
  }
  return best != nullptr ? *best : std::string();
}

// The name after the checks that need no look-up (52, 64, 68), upper case,
// without its drive.
std::string CheckedName(std::string_view name, bool wildcards) {
  // Blanks at the end are not part of a name: the sorted list pads its names.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) RaiseFailure(52);
  if (name.size() > kLongestName) RaiseFailure(64);

  std::string text(name);
  for (char& c : text) c = UpperCase(c);

  char drive = 'C';
  std::string rest = text;
  if (text.size() >= 2 && text[1] == ':') {
    drive = text[0];
    rest = text.substr(2);
  }
  std::size_t last_start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (IsSeparator(rest[i])) last_start = i + 1;
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsWildcard(c)) {
      if (!wildcards || i < last_start) RaiseFailure(64);
    } else if (IsRefused(static_cast<unsigned char>(c))) {
      RaiseFailure(64);
    }
  }
  if (drive < 'A' || drive > 'Z') RaiseFailure(64);
  if (drive != 'C') RaiseFailure(68);
  return rest;
}

bool IsAbsolute(const std::string& rest) { return !rest.empty() && IsSeparator(rest[0]); }

// The parts of the host's current directory, as the host spells them; false
// when the host cannot say where that is (it has been removed, for instance).
bool AddCurrentDirectory(Host& host, std::vector<NamePart>& parts) {
  const std::string cwd = host.CurrentDirectory();
  if (cwd.empty() || cwd[0] != '/') return false;
  std::size_t start = 0;
  while (start <= cwd.size()) {
    std::size_t end = cwd.find('/', start);
    if (end == std::string::npos) end = cwd.size();
    if (end > start) {
      NamePart part;
      part.HostName = cwd.substr(start, end - start);
      part.Text = part.HostName;
      for (char& c : part.Text) c = UpperCase(c);
      part.Known = true;
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  return true;
}

// Adds the parts of `rest` behind `parts`; false when a ".." finds no part
// before it.
bool AddParts(const std::string& rest, std::vector<NamePart>& parts) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view piece = std::string_view(rest).substr(start, end - start);
    if (piece == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      NamePart part;
      part.Text = std::string(piece);
      part.Pattern = piece.find_first_of("*?") != std::string_view::npos;
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  return true;
}

// Looks up `parts` from the host directory `root` ("/", or "." for parts
// relative to the current directory); `full_prefix` leads the FullName.
// With `exact_last_part` the last part is taken as written, unlooked-up.
ResolvedName LookUpParts(Host& host, const std::vector<NamePart>& parts, const std::string& root,
                         const std::string& full_prefix, bool exact_last_part) {
  ResolvedName result;
  result.FullName = full_prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result.FullName += '\\';
    result.FullName += parts[i].Text;
  }
  if (parts.empty()) {
    result.HostDirectory = root;
    result.HostPath = root;
    result.DirectoryFound = true;
    return result;
  }
  result.LastPart = parts.back().Text;

  std::string directory = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const NamePart& part = parts[i];
    if (part.Known) {
      directory = JoinPath(directory, part.HostName);
      continue;
    }
    const std::string found = FindPart(host, directory, part.Text);
    HostFileInfo info;
    if (found.empty() || host.Stat(JoinPath(directory, found), info) < 0 || !info.IsDirectory) {
      // Keep a readable path for messages; nothing may be opened through it.
      std::string path = directory;
      for (std::size_t j = i; j < parts.size(); ++j) path = JoinPath(path, parts[j].Text);
      result.HostPath = path;
      return result;
    }
    directory = JoinPath(directory, found);
  }
  result.HostDirectory = directory;
  result.DirectoryFound = true;

  const NamePart& last = parts.back();
  std::string host_name;
  if (last.Known) {
    host_name = last.HostName;
  } else if (!last.Pattern && !exact_last_part) {
    host_name = FindPart(host, directory, last.Text);
  }
  // A file that does not exist yet gets the normalised name.
  if (host_name.empty()) host_name = last.Text;
  result.HostPath = JoinPath(directory, host_name);
  return result;
}

// Resolves `rest` from the host's root, the current directory's parts in
// front of a relative name.
ResolvedName ResolveFromRoot(Host& host, const std::string& rest, bool exact_last_part) {
  std::vector<NamePart> parts;
  if (!IsAbsolute(rest) && !AddCurrentDirectory(host, parts)) {
    // Taking the root instead would reach, and delete, files far from here.
    ResolvedName unknown;
    unknown.FullName = "C:" + rest;
    unknown.HostPath = rest;
    return unknown;
  }
  if (!AddParts(rest, parts)) RaiseFailure(64);
  return LookUpParts(host, parts, "/", "C:\\", exact_last_part);
}

}  // namespace

ResolvedName ResolveName(std::string_view name, bool wildcards) {
  return ResolveFromRoot(CurrentHost(), CheckedName(name, wildcards), false);
}

ResolvedName ResolveFileName(std::string_view name, bool exactLastPart) {
  const std::string rest = CheckedName(name, false);
  Host& host = CurrentHost();
  if (!IsAbsolute(rest)) {
    // Only a ".." that climbs out of the current directory needs to know
    // where that directory is.
    std::vector<NamePart> parts;
    if (AddParts(rest, parts)) return LookUpParts(host, parts, ".", "C:", exactLastPart);
  }
  return ResolveFromRoot(host, rest, exactLastPart);
}

bool IsFileNameCharacter(unsigned char c) {
  return !IsRefused(c) && !IsWildcard(static_cast<char>(c)) && c != '\\' && c != '/';
}

}  // namespace qp
