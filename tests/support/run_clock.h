// The clock preset of the tests that run the program: the fake host's clock
// at noon UTC on the 4th of July 1992, in a zone without offset, so that
// every log line begins with 07-04-1992.
#pragma once

#include <cstdint>

#include "support/fault_host.h"

namespace qp::test {

/// The preset's time: 1992-07-04 12:00 UTC.
inline constexpr std::int64_t kRunDayNoon = 710251200;

/// Sets `host`'s clock and zone to the preset.
inline void SetRunDay(FaultHost& host) {
  host.SetZoneOffset(0);
  host.SetNow(kRunDayNoon);
}

}  // namespace qp::test
