// Running the program's own filters, with no command interpreter between.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp {

/// The path of the program's own filter `name`; fails with 53 unless it is
/// installed.
std::string FilterPath(std::string_view name);

/// Runs the filter at `path` with `arguments` (its name first), reading the
/// descriptor `input` and writing `output`, and waits for it; its exit status
/// (kSignalledStatus + the signal that ended it). The child's PATH finds the
/// program's own filters first and nothing by a relative entry.
int RunFilter(const std::string& path, const std::vector<std::string>& arguments, int input,
              int output);

/// Fails with 57, the report naming the filter at `path` and how it ended:
/// `status` as RunFilter gave it.
[[noreturn]] void RaiseFilterFailure(const std::string& path, int status);

}  // namespace qp
