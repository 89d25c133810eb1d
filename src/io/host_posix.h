// The host seam on a POSIX system.
#pragma once

#include "io/host.h"

namespace qp {

/// The real operating system.
Host& RealHost();

}  // namespace qp
