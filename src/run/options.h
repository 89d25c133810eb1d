// The command line: options as getopt_long reads them, anywhere before "--",
// and the arguments that are not options, which name the configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/text/charset.h"
#include "run/run.h"

namespace qp {

/// What a command line asks for.
enum class CommandRequest { Run, Help, Version, UsageError };

/// The exit status of a usage error.
inline constexpr int kUsageErrorStatus = 2;

/// Reads the command line `arguments` (the program's name left out) as
/// getopt_long does, whatever POSIXLY_CORRECT says: an option anywhere up to
/// "--", which is dropped; `--opt=V` or `--opt V`; a long name cut to any
/// unambiguous start. The options go into `state`; the other arguments, in
/// their order, into state.Arguments. The first option that asks for help,
/// the version or is wrong decides; for Help and Version `text` is what to
/// print, for a usage error its one line for standard error. Not reentrant:
/// getopt_long keeps its place in globals.
CommandRequest ReadOptions(const std::vector<std::string>& arguments, RunState& state,
                           std::string& text);

/// The charset that `name` names on the command line (letter case aside);
/// false when it names none.
bool ReadCharsetName(std::string_view name, InputCharset& charset);

/// The command line's own name of `charset`: "auto", "cp437", "utf-8",
/// "utf-16" or "cp1252".
std::string_view CharsetName(InputCharset charset);

}  // namespace qp
