#include "io/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

#include "io/base/failure.h"
#include "io/files/descriptors.h"
#include "io/files/names.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {
namespace {

unsigned char FoldCase(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
}

// One part (name or extension) against its pattern part, the way a DOS file
// control block matches its blank-padded fields: `?` stands for any one
// character or for the padding after the name's end, `*` for the whole rest
// of the part (anything after it in the pattern is never looked at).
bool MatchesPart(std::string_view name, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char wanted = pattern[i];
    if (wanted == '*') return true;
    if (i < name.size()) {
      if (wanted != '?' && FoldCase(static_cast<unsigned char>(wanted)) !=
                               FoldCase(static_cast<unsigned char>(name[i]))) {
        return false;
      }
    } else if (wanted != '?') {
      return false;
    }
  }
  return name.size() <= pattern.size();
}

// Long names may hold several dots: the extension is what follows the last.
void SplitExtension(std::string_view text, std::string_view& base, std::string_view& extension) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    base = text;
    extension = std::string_view();
  } else {
    base = text.substr(0, dot);
    extension = text.substr(dot + 1);
  }
}

}  // namespace

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  std::string_view name_base, name_extension, pattern_base, pattern_extension;
  SplitExtension(name, name_base, name_extension);
  SplitExtension(pattern, pattern_base, pattern_extension);
  // A wildcard of the DOS form fills the 8 and 3 characters of a name: what
  // is longer is cut, as a name that is opened is cut.
  if (pattern_base.find('.') == std::string_view::npos) {
    pattern_base = pattern_base.substr(0, 8);
    pattern_extension = pattern_extension.substr(0, 3);
  }
  return MatchesPart(name_base, pattern_base) && MatchesPart(name_extension, pattern_extension);
}

int ListDirectoryEach(std::string_view directory, std::string_view pattern,
                      const std::function<void(std::size_t)>& expect,
                      const std::function<void(const DirectoryEntry&)>& take) {
  Host& host = CurrentHost();
  PlacedName placed;
  if (!directory.empty()) {
    // The name rules look up every part of a file name; a wildcard as the
    // last part makes them look up the whole directory and nothing more.
    std::string probe(directory);
    const char last = probe.back();
    if (last != '\\' && last != '/' && last != ':') probe += '\\';
    probe += '*';
    try {
      const ResolvedName resolved = ResolveName(probe, true);
      if (!resolved.DirectoryFound) return SearchNoPath;
      if (const int rc = PlaceDirectory(resolved.HostDirectory, placed); rc < 0) {
        return SearchStatusForHostError(-rc);
      }
    } catch (const Failure&) {
      return SearchNoPath;  // a name that the rules refuse names no directory
    }
  } else if (const int rc = PlaceDirectory(".", placed); rc < 0) {
    return SearchStatusForHostError(-rc);
  }

  std::string names;
  if (const int listed = host.ListNamesAt(placed.Directory, names); listed < 0) {
    return SearchStatusForHostError(-listed);
  }

  // The hard-link rule below asks whose the directory is.
  if (const int rc = KnowDirectoryOwner(placed); rc < 0) return SearchStatusForHostError(-rc);

  // The matching names by their offsets, in the host's byte order, which
  // keeps runs repeatable: the host's own order is arbitrary. No entry is
  // held beyond its turn, so a large directory costs its names only once.
  std::vector<std::uint32_t> matching;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    if (pattern.empty() || MatchesWildcard(names.c_str() + at, pattern)) {
      matching.push_back(static_cast<std::uint32_t>(at));
    }
  }
  std::sort(matching.begin(), matching.end(), [&names](std::uint32_t a, std::uint32_t b) {
    return std::strcmp(names.c_str() + a, names.c_str() + b) < 0;
  });
  expect(matching.size());
  DirectoryEntry entry;
  for (const std::uint32_t at : matching) {
    const std::string name(names.c_str() + at);
    HostFileInfo info;
    int found = host.StatAt(placed.Directory, name, info, false);
    if (found == 0 && info.IsLink) {
      // A link is listed only when it and its target have one owner: anyone
      // who can write the directory could point one at another's file.
      const std::uint32_t link_owner = info.Owner;
      found = host.StatAt(placed.Directory, name, info, true);
      if (found == 0 && info.Owner != link_owner) continue;
    }
    // Gone since the listing, a link that leads nowhere or round in a loop,
    // or one that the kernel will not follow for us (fs.protected_symlinks):
    // passed over like any entry that cannot be read.
    if (found == -ENOENT || found == -ELOOP || found == -ENOTDIR || found == -ENAMETOOLONG ||
        found == -EACCES) {
      continue;
    }
    // The directory is there: an entry that cannot be looked at is a fault of its reading.
    if (found < 0) {
      const int status = SearchStatusForHostError(-found);
      return status == SearchNoPath ? SearchReadFault : status;
    }
    // Pipes, sockets and devices are no files of a directory: opening a pipe
    // would wait for a writer that never comes.
    if (!info.IsDirectory && !info.IsRegular) continue;
    // A second name for any file is made by anyone who can see the file and
    // write the directory: one is trusted only where no one but the file's
    // owner may write the directory.
    if (info.IsRegular && info.LinkCount > 1 &&
        (info.Owner != placed.DirectoryOwner || (placed.DirectoryPermissions & 0022) != 0)) {
      continue;
    }
    entry.Name = name;
    entry.IsDirectory = info.IsDirectory;
    entry.IsReadOnly = !info.OwnerWritable;
    entry.ModifiedTime = info.ModifiedTime;
    entry.Size = info.Size;
    entry.Device = info.Device;
    entry.Inode = info.Inode;
    entry.ChangeTimeNs = info.ChangeTimeNs;
    take(entry);
  }
  return 0;
}

int ListDirectory(std::string_view directory, std::vector<DirectoryEntry>& entries,
                  std::string_view pattern) {
  entries.clear();
  const int status = ListDirectoryEach(
      directory, pattern, [&entries](std::size_t count) { entries.reserve(count); },
      [&entries](const DirectoryEntry& entry) { entries.push_back(entry); });
  if (status != 0) entries.clear();
  return status;
}

}  // namespace qp
