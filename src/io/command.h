// Running one command line through the system's command interpreter.
#pragma once

#include <string_view>

namespace qp {

/// Runs `commandLine` through /bin/sh -c and waits for it; its status is ignored.
void RunCommand(std::string_view commandLine);

}  // namespace qp
