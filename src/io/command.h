// Running one command line through the system's command interpreter.
#pragma once

#include <string_view>

namespace qp {

/// Fails with 53 unless the program's own filter `name` is installed.
void CheckFilter(std::string_view name);

/// Runs `commandLine` through /bin/sh -c and waits for it; its exit status
/// (128 + the signal that ended it). The child's PATH finds the program's
/// own filters first and nothing by a relative entry.
int RunCommand(std::string_view commandLine);

}  // namespace qp
