// The clock: the date text and local times, read through the host seam.
#pragma once

#include <cstdint>
#include <string>

namespace qp {

/// A moment in local time.
struct LocalTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

/// `time` (seconds since the epoch) in the host's local time zone.
LocalTime ToLocalTime(std::int64_t time);

/// The local date as MM-DD-YYYY, read from the clock at every call.
std::string DateText();

}  // namespace qp
