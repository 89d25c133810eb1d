// The host seam on a POSIX system.
#pragma once

#include <string>

#include "io/host.h"

namespace qp {

/// The real operating system.
Host& RealHost();

/// Where the name the program was started by leads, every link resolved: how
/// the real host tells where the program lies without /proc. Empty when the
/// name cannot be resolved, or the program gained rights by starting, in
/// which case whoever started it chose the name.
std::string StartedProgramPath();

}  // namespace qp
