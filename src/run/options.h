// The command line: leading options, GNU style, then the command tail.
#pragma once

#include <string>
#include <vector>

#include "run/run.h"

namespace qp {

/// What a command line asks for.
enum class CommandRequest { Run, Help, Version, UsageError };

/// The exit status of a usage error.
inline constexpr int kUsageErrorStatus = 2;

/// Reads the options that lead `arguments` (the program's name left out):
/// each argument that begins with "--", and "-h", up to the first that does
/// not or up to "--", which is dropped. The options go into `state`, the
/// arguments after them into state.Arguments. For Help and Version `text` is
/// what to print; for a usage error, the line for standard error.
CommandRequest ReadOptions(const std::vector<std::string>& arguments, RunState& state,
                           std::string& text);

}  // namespace qp
