#include "io/services.h"

#include <cmath>

#include "io/failure.h"
#include "io/files.h"
#include "io/host.h"

namespace qp {
namespace {

void AppendTwoDigits(std::string& text, int value) {
  text += static_cast<char>('0' + value / 10 % 10);
  text += static_cast<char>('0' + value % 10);
}

// Nearest integer with halves to even, as a wide value for the range checks.
double RoundHalfEven(float value) { return std::nearbyint(static_cast<double>(value)); }

}  // namespace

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

std::string NumberText(std::int32_t value) {
  const std::int64_t wide = value;
  std::string text(1, wide < 0 ? '-' : ' ');
  text += std::to_string(wide < 0 ? -wide : wide);
  return text;
}

std::int16_t RoundToInteger(float value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) RaiseFailure(6);
  return static_cast<std::int16_t>(rounded);
}

std::uint16_t RoundToWord(float value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= -32768.0 && rounded <= 65535.0)) RaiseFailure(6);
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(rounded) & 0xFFFF);
}

float FloorValue(float value) { return std::floor(value); }

}  // namespace qp
