#include "io/host/clock.h"

#include <algorithm>

#include "io/host/host.h"

namespace qp {
namespace {

void AppendTwoDigits(std::string& text, int value) {
  text += static_cast<char>('0' + value / 10 % 10);
  text += static_cast<char>('0' + value % 10);
}

}  // namespace

LocalTime ToLocalTime(std::int64_t time) {
  std::tm parts{};
  if (!CurrentHost().BreakDownTime(time, parts)) {
    // Beyond what the host calendar holds: the far end of the range in that
    // direction, which callers clamp to what they can show.
    if (time > 0) return LocalTime{9999, 12, 31, 23, 59, 59};
    return LocalTime{0, 1, 1, 0, 0, 0};
  }
  LocalTime local;
  local.Year = parts.tm_year + 1900;
  local.Month = parts.tm_mon + 1;
  local.Day = parts.tm_mday;
  local.Hour = parts.tm_hour;
  local.Minute = parts.tm_min;
  local.Second = std::min(parts.tm_sec, 59);  // a leap second is shown as :59
  return local;
}

std::string DateText() {
  const LocalTime now = ToLocalTime(CurrentHost().Now());
  std::string text;
  AppendTwoDigits(text, now.Month);
  text += '-';
  AppendTwoDigits(text, now.Day);
  text += '-';
  AppendTwoDigits(text, now.Year / 100);
  AppendTwoDigits(text, now.Year % 100);
  return text;
}

}  // namespace qp
