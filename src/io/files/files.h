// File-system services for the directory search: names looked up as the
// channels look them up, directory listings and the DOS wildcard rule.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io/host/host_errors.h"

namespace qp {

/// One entry of a host directory, as the host names it.
struct DirectoryEntry {
  std::string Name;
  bool IsDirectory = false;
  bool IsReadOnly = false;        ///< owner-write bit clear
  std::int64_t ModifiedTime = 0;  ///< seconds since the epoch
  std::uint64_t Size = 0;
  std::uint64_t Device = 0;  ///< of the file a link leads to, for a link
  std::uint64_t Inode = 0;
  std::int64_t ChangeTimeNs = 0;
};

/// Lists the directory that `directory` names ("" is the current one), each
/// part looked up as channel names are: `expect` first learns how many names
/// match `pattern` by MatchesWildcard (every name when it is empty; at most
/// that many entries follow), then `take` gets each entry that
/// LookAtListedEntry shows, in turn, in the byte order of the host's names.
/// Returns Found, NoPath when the directory does not exist, NoHandle when the
/// run has no descriptor left, OutOfMemory when the host has no memory for
/// it, ReadFault on a host I/O error (after a failure, the entries taken so
/// far are no listing).
SearchStatus ListDirectoryEach(std::string_view directory, std::string_view pattern,
                               const std::function<void(std::size_t)>& expect,
                               const std::function<void(const DirectoryEntry&)>& take);

/// True when `name` matches `pattern` by the DOS rule: `*` and `?` within the
/// name part and within the extension part, without regard to letter case.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

}  // namespace qp
