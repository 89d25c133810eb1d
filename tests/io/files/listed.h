// The entries ListDirectoryEach gives, gathered for a test to look at.
#pragma once

#include <string_view>
#include <vector>

#include "io/files/files.h"

namespace qp::test {

/// ListDirectoryEach's entries of `directory` that match `pattern`, in
/// `entries` (none after a failure); its status.
inline SearchStatus ListAll(std::string_view directory, std::vector<DirectoryEntry>& entries,
                            std::string_view pattern = {}) {
  entries.clear();
  const SearchStatus status = ListDirectoryEach(
      directory, pattern, [&entries](std::size_t count) { entries.reserve(count); },
      [&entries](const DirectoryEntry& entry) { entries.push_back(entry); });
  if (status != SearchStatus::Found) entries.clear();
  return status;
}

}  // namespace qp::test
