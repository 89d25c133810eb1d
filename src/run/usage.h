// The answers to --help and --version, which run nothing.
#pragma once

#include <string>

namespace qp {

/// The usage text that --help (or -h) prints.
std::string UsageText();

/// "quillpost" and the version, as --version prints it.
std::string VersionText();

}  // namespace qp
