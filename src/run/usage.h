// The answers to --help and --version, which run nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qp {

/// The usage text that --help (or -h) prints.
std::string UsageText();

/// "quillpost" and the version, as --version prints it.
std::string VersionText();

/// The text to print instead of a run when `arguments` (the program's name
/// left out) is --help, -h or --version alone; nothing for any other command.
std::optional<std::string> InformationRequest(const std::vector<std::string>& arguments);

}  // namespace qp
