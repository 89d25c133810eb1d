// The one writer of a test's fixture files, and what a listing sees of one,
// shared by the unit tests, the fuzz targets and the benchmarks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "io/channels/channels.h"

namespace qp::test {

/// Writes `bytes` to `name` (relative to the current directory), replacing
/// what it held; throws std::runtime_error naming the file when it cannot.
void WriteFile(const std::filesystem::path& name, std::string_view bytes);

/// What a listing would see of `name` now, through the host in use (blanks
/// after it ignored): all zero when there is no such file.
FileIdentity IdentityOf(std::string name);

}  // namespace qp::test
