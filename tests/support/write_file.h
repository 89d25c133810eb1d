// The one writer of a test's fixture files, shared by the unit tests and the
// fuzz targets.
#pragma once

#include <filesystem>
#include <string_view>

namespace qp::test {

/// Writes `bytes` to `name` (relative to the current directory), replacing
/// what it held; throws std::runtime_error naming the file when it cannot.
void WriteFile(const std::filesystem::path& name, std::string_view bytes);

}  // namespace qp::test
