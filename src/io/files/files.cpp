#include "io/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "io/base/failure.h"
#include "io/files/access.h"
#include "io/files/lookup.h"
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

SearchStatus ListDirectoryEach(std::string_view directory, std::string_view pattern,
                               const std::function<void(std::size_t)>& expect,
                               const std::function<void(const DirectoryEntry&)>& take) {
  FoundName found;
  int rc = 0;
  try {
    rc = LookUpDirectory(ParseFileName(directory.empty() ? "." : directory), found);
  } catch (const Failure&) {
    return SearchStatus::NoPath;  // a name that the rules refuse names no directory
  }
  if (rc < 0) return SearchStatusForHostError(-rc);
  const auto names = ListingOf(found, rc);
  if (names == nullptr) return SearchStatusForHostError(-rc);

  // The matching names by their offsets, in the host's byte order, which
  // keeps runs repeatable: the host's own order is arbitrary. No entry is
  // held beyond its turn, so a large directory costs its names only once.
  // Each is sorted by its first eight bytes as a number, which orders as
  // they do, and looked at whole only when those are alike.
  struct Matching {
    std::uint64_t Prefix;
    std::uint32_t At;
    std::uint32_t Length;
  };
  std::vector<Matching> matching;
  for (std::size_t at = 0; at < names->size();) {
    const std::size_t end = names->find('\0', at);
    const std::string_view name(names->data() + at, end - at);
    if (pattern.empty() || MatchesWildcard(name, pattern)) {
      std::uint64_t prefix = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        prefix = prefix << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
      }
      matching.push_back(
          {prefix, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(name.size())});
    }
    at = end + 1;
  }
  std::sort(matching.begin(), matching.end(), [&names](const Matching& a, const Matching& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return std::strcmp(names->c_str() + a.At, names->c_str() + b.At) < 0;
  });
  expect(matching.size());
  DirectoryEntry entry;
  for (const Matching& match : matching) {
    const std::string name(names->data() + match.At, match.Length);
    HostFileInfo info;
    const int shown = LookAtListedEntry(found, name, info);
    // The directory is there: an entry that cannot be looked at is a fault of its reading.
    if (shown < 0) {
      const SearchStatus status = SearchStatusForHostError(-shown);
      return status == SearchStatus::NoPath ? SearchStatus::ReadFault : status;
    }
    if (shown == 0) continue;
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
  return SearchStatus::Found;
}

}  // namespace qp
