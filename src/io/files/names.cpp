#include "io/files/names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/host/host.h"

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

// One part of the absolute name: its normalised text, and the host's own
// spelling once known (parts of the host's current directory come known).
struct NamePart {
  std::string Text;
  std::string HostName;
  bool Known = false;
  bool Pattern = false;
};

// The names of one host directory by their upper-case spelling, so that a
// name in another letter case is found without reading the directory again.
// The directory's inode and change time tell when the map no longer holds:
// every creation, deletion or rename in it, ours or another process's,
// changes the change time.
struct NameMap {
  std::string Directory;  // the host path looked up in; empty when the slot is free
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t ChangeTimeNs = 0;
  std::string Names;                 // the listing: each name followed by a NUL
  std::vector<std::uint32_t> Slots;  // open addressing by upper-case hash: offset + 1, 0 free
  std::uint64_t LastUse = 0;
};

// Look-ups in other letter cases come from a handful of directories (the
// current one, the output directory); more are rare enough to list again.
constexpr std::size_t kHeldNameMaps = 4;
std::array<NameMap, kHeldNameMaps> g_name_maps;
std::uint64_t g_name_map_uses = 0;

std::uint32_t FoldedHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(UpperCase(c))) * 16777619u;
  return hash;
}

void FillSlots(NameMap& map) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < map.Names.size(); at = map.Names.find('\0', at) + 1) ++count;
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  map.Slots.assign(size, 0);
  for (std::size_t at = 0; at < map.Names.size(); at = map.Names.find('\0', at) + 1) {
    std::size_t slot = FoldedHash(map.Names.c_str() + at) & (size - 1);
    while (map.Slots[slot] != 0) slot = (slot + 1) & (size - 1);
    map.Slots[slot] = static_cast<std::uint32_t>(at + 1);
  }
}

// The map of `directory` as it is now; nullptr when the directory cannot be
// read.
NameMap* CurrentNameMap(Host& host, const std::string& directory) {
  HostFileInfo info;
  // A directory whose facts cannot be had is listed each time, unkept.
  const bool stamped = host.Stat(directory.empty() ? "." : directory, info) == 0;
  NameMap* map = nullptr;
  for (NameMap& held : g_name_maps) {
    if (!held.Directory.empty() && held.Directory == directory) map = &held;
  }
  if (map == nullptr) {
    map = &g_name_maps[0];
    for (NameMap& held : g_name_maps) {
      if (held.LastUse < map->LastUse) map = &held;
    }
  }
  map->LastUse = ++g_name_map_uses;
  if (stamped && !map->Directory.empty() && map->Device == info.Device &&
      map->Inode == info.Inode && map->ChangeTimeNs == info.ChangeTimeNs) {
    return map;
  }
  map->Directory.clear();
  if (host.ListNames(directory, map->Names) < 0 || map->Names.size() >= UINT32_MAX) {
    std::string().swap(map->Names);
    std::vector<std::uint32_t>().swap(map->Slots);
    return nullptr;
  }
  FillSlots(*map);
  if (stamped) {
    map->Directory = directory;
    map->Device = info.Device;
    map->Inode = info.Inode;
    map->ChangeTimeNs = info.ChangeTimeNs;
  }
  return map;
}

// How far a trusted look-up trusts the name `name` in `directory`, whose
// owner is `directory_owner`: 0 for the run's user's or root's, 1 for the
// directory owner's, 2 for another's, 3 when it cannot be told. The owner of
// a link is the link's: who made the name.
int TrustRank(Host& host, const std::string& directory, const char* name,
              std::optional<std::uint32_t> directory_owner) {
  HostFileInfo info;
  if (host.StatAt(kAtWorkingDirectory, JoinHostPath(directory, name), info, false) < 0) return 3;
  if (info.Owner == 0 || info.Owner == host.EffectiveUser()) return 0;
  return directory_owner && info.Owner == *directory_owner ? 1 : 2;
}

// The host's name for `part` (upper case) in `directory`: the exact spelling
// first, else the first name in byte order that differs only in letter case;
// empty when there is none. `info` holds the exact spelling's facts when that
// is the one found. A `trusted` look-up, for the files the run writes or
// takes its orders from, lists the directory even when the exact spelling
// is there: where several names differ only in letter case, the one of the
// run's user or root comes first, then the directory owner's, and byte
// order (the exact spelling first) only among names of one rank, so that
// no one can put a name of theirs in front of the sysop's.
std::string FindPart(Host& host, const std::string& directory, const std::string& part,
                     HostFileInfo& info, bool& have_info, bool trusted) {
  if (!trusted) {
    have_info = host.Stat(JoinHostPath(directory, part), info) == 0;
    if (have_info) return part;
  }
  const NameMap* map = CurrentNameMap(host, directory);
  if (map == nullptr) {
    // An unreadable directory still has the names that are spelled right.
    have_info = trusted && host.Stat(JoinHostPath(directory, part), info) == 0;
    return have_info ? part : std::string();
  }
  const std::size_t mask = map->Slots.size() - 1;
  std::vector<const char*> found;
  for (std::size_t slot = FoldedHash(part) & mask; map->Slots[slot] != 0;
       slot = (slot + 1) & mask) {
    const char* name = map->Names.c_str() + (map->Slots[slot] - 1);
    if (SameIgnoringCase(name, part)) found.push_back(name);
  }
  if (found.empty()) return std::string();
  std::sort(found.begin(), found.end(),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  if (!trusted || found.size() == 1) return std::string(found.front());
  std::optional<std::uint32_t> directory_owner;
  if (HostFileInfo facts; host.Stat(directory.empty() ? "." : directory, facts) == 0) {
    directory_owner = facts.Owner;
  }
  // The upper-case spelling comes first in byte order.
  const char* best = nullptr;
  int best_rank = 4;
  for (const char* name : found) {
    const int rank = TrustRank(host, directory, name, directory_owner);
    if (rank < best_rank) {
      best = name;
      best_rank = rank;
    }
  }
  return std::string(best);
}

// The host path that a look-up found for a spelling missing from its
// directory, kept while the directory's inode and change time stay as they
// were: no name has come or gone there since, so the look-up would find the
// same file again. The few last ones: a file is opened again soon or not.
struct RememberedPath {
  std::string Spelled;  // empty when the slot is free
  std::string HostPath;
  std::string Directory;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t ChangeTimeNs = 0;
};

constexpr std::size_t kRememberedPaths = 8;
std::array<RememberedPath, kRememberedPaths> g_remembered;
std::size_t g_next_remembered = 0;

// The name after the checks that need no look-up (52, 64, 68), upper case,
// without its drive.
std::string CheckedName(std::string_view name, bool wildcards) {
  // A refused name is named in the failure's report, as any other.
  const auto refuse = [name](FailureCode code) { RaiseFileFailure(code, name, 0); };
  // Blanks at the end are not part of a name: the sorted list pads its names.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) refuse(FailureCode::BadFileNameOrNumber);
  if (name.size() > kLongestName) refuse(FailureCode::BadFileName);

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
      if (!wildcards || i < last_start) refuse(FailureCode::BadFileName);
    } else if (IsRefused(static_cast<unsigned char>(c))) {
      refuse(FailureCode::BadFileName);
    }
  }
  if (drive < 'A' || drive > 'Z') refuse(FailureCode::BadFileName);
  if (drive != 'C') refuse(FailureCode::DeviceUnavailable);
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

std::string JoinFullName(const std::vector<NamePart>& parts, const std::string& prefix) {
  std::string full = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) full += '\\';
    full += parts[i].Text;
  }
  return full;
}

// Looks up `parts` from the host directory `root` ("/", or "." for parts
// relative to the current directory); `full_prefix` leads the FullName.
// With `exact_last_part` the last part is taken as written, unlooked-up.
ResolvedName LookUpParts(Host& host, const std::vector<NamePart>& parts, const std::string& root,
                         const std::string& full_prefix, bool exact_last_part, bool trusted) {
  ResolvedName result;
  result.FullName = JoinFullName(parts, full_prefix);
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
      directory = JoinHostPath(directory, part.HostName);
      continue;
    }
    HostFileInfo info;
    bool have_info = false;
    const std::string found = FindPart(host, directory, part.Text, info, have_info, trusted);
    int looked = 0;
    if (!found.empty() && !have_info) {
      looked = host.Stat(JoinHostPath(directory, found), info);
      have_info = looked == 0;
    }
    if (found.empty() || !have_info || !info.IsDirectory) {
      // A loop of links is told as one; anything else as a missing directory.
      result.MissingReason = looked == -ELOOP ? ELOOP : ENOENT;
      // Keep a readable path for messages; nothing may be opened through it.
      std::string path = directory;
      for (std::size_t j = i; j < parts.size(); ++j) path = JoinHostPath(path, parts[j].Text);
      result.HostPath = path;
      return result;
    }
    directory = JoinHostPath(directory, found);
  }
  result.HostDirectory = directory;
  result.DirectoryFound = true;

  const NamePart& last = parts.back();
  std::string host_name;
  if (last.Known) {
    host_name = last.HostName;
  } else if (!last.Pattern && !exact_last_part) {
    HostFileInfo info;
    bool have_info = false;
    host_name = FindPart(host, directory, last.Text, info, have_info, trusted);
  }
  // A file that does not exist yet gets the normalised name.
  if (host_name.empty()) host_name = last.Text;
  result.HostPath = JoinHostPath(directory, host_name);
  return result;
}

// Resolves `rest` from the host's root, the current directory's parts in
// front of a relative name.
ResolvedName ResolveFromRoot(Host& host, const std::string& rest, bool exact_last_part,
                             bool trusted) {
  std::vector<NamePart> parts;
  if (!IsAbsolute(rest) && !AddCurrentDirectory(host, parts)) {
    // Taking the root instead would reach, and delete, files far from here.
    ResolvedName unknown;
    unknown.FullName = "C:" + rest;
    unknown.HostPath = rest;
    return unknown;
  }
  if (!AddParts(rest, parts)) RaiseFailure(FailureCode::BadFileName);
  return LookUpParts(host, parts, "/", "C:\\", exact_last_part, trusted);
}

}  // namespace

ResolvedName ResolveName(std::string_view name, bool wildcards) {
  return ResolveFromRoot(CurrentHost(), CheckedName(name, wildcards), false, false);
}

ResolvedName ResolveFileName(std::string_view name, bool exactLastPart, bool trusted) {
  const std::string rest = CheckedName(name, false);
  Host& host = CurrentHost();
  if (!IsAbsolute(rest)) {
    // Only a ".." that climbs out of the current directory needs to know
    // where that directory is.
    std::vector<NamePart> parts;
    if (AddParts(rest, parts)) return LookUpParts(host, parts, ".", "C:", exactLastPart, trusted);
  }
  return ResolveFromRoot(host, rest, exactLastPart, trusted);
}

std::string RememberedHostPath(const std::string& spelled) {
  for (RememberedPath& held : g_remembered) {
    if (held.Spelled.empty() || held.Spelled != spelled) continue;
    HostFileInfo info;
    if (CurrentHost().Stat(held.Directory.empty() ? "." : held.Directory, info) == 0 &&
        info.Device == held.Device && info.Inode == held.Inode &&
        info.ChangeTimeNs == held.ChangeTimeNs) {
      return held.HostPath;
    }
    held.Spelled.clear();
    return std::string();
  }
  return std::string();
}

void RememberHostPath(const std::string& spelled, const ResolvedName& found) {
  // Only a spelling whose directory parts are the host's own: the stamp of
  // that one directory then answers for the whole look-up.
  if (!found.DirectoryFound || found.LastPart.empty() ||
      spelled != JoinHostPath(found.HostDirectory, found.LastPart) || spelled == found.HostPath) {
    return;
  }
  for (const NameMap& map : g_name_maps) {
    if (map.Directory.empty() || map.Directory != found.HostDirectory) continue;
    RememberedPath* slot = nullptr;
    for (RememberedPath& held : g_remembered) {
      if (held.Spelled == spelled) slot = &held;
    }
    if (slot == nullptr) {
      slot = &g_remembered[g_next_remembered];
      g_next_remembered = (g_next_remembered + 1) % kRememberedPaths;
    }
    slot->Spelled = spelled;
    slot->HostPath = found.HostPath;
    slot->Directory = map.Directory;
    slot->Device = map.Device;
    slot->Inode = map.Inode;
    slot->ChangeTimeNs = map.ChangeTimeNs;
    return;
  }
}

std::string NormalisedFileName(std::string_view name) {
  const std::string rest = CheckedName(name, false);
  std::vector<NamePart> parts;
  if (!IsAbsolute(rest) && AddParts(rest, parts)) return JoinFullName(parts, "C:");
  parts.clear();
  if (!IsAbsolute(rest) && !AddCurrentDirectory(CurrentHost(), parts)) return "C:" + rest;
  if (!AddParts(rest, parts)) RaiseFailure(FailureCode::BadFileName);
  return JoinFullName(parts, "C:\\");
}

std::string SpelledFileName(std::string_view name) {
  const std::string rest = CheckedName(name, false);
  std::vector<NamePart> parts;
  std::string path = ".";
  if (IsAbsolute(rest) || !AddParts(rest, parts)) {
    parts.clear();
    path.assign(1, '/');
    if (!IsAbsolute(rest) && !AddCurrentDirectory(CurrentHost(), parts)) return std::string();
    if (!AddParts(rest, parts)) RaiseFailure(FailureCode::BadFileName);
  }
  for (const NamePart& part : parts)
    path = JoinHostPath(path, part.Known ? part.HostName : part.Text);
  return path;
}

bool IsFileNameCharacter(unsigned char c) {
  return !IsRefused(c) && !IsWildcard(static_cast<char>(c)) && c != '\\' && c != '/';
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  }
  return true;
}

std::string JoinHostPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory == ".") return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace qp
