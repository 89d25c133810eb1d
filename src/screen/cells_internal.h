// What the cell memory's tests reach beyond its interface. Internal.
#pragma once

#include <cstdint>

namespace qp {

/// Replaces the display-kind byte, for the tests of monochrome detection.
void SetDisplayKindByte(std::uint8_t value);

}  // namespace qp
