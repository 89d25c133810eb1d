// The answers the program prints instead of running (the usage, the
// version, the list), and the line that tells when one could not be written.
#pragma once

#include <string_view>

namespace qp {

/// Writes `text` on standard output; when that fails, one line on standard
/// error names the reason. The exit status: 0, or 1 after a failed write.
int PrintAnswer(std::string_view text);

}  // namespace qp
