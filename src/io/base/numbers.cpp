/*
 * Formats integers and rounds, narrows and divides reals, raising a numbered failure at the
 * current label where a result would not fit or the divisor is zero.
 */
#include "io/base/numbers.h"

#include <cmath>
#include <limits>

#include "io/base/failure.h"

namespace qp {
namespace {

// Nearest integer with halves to even, as a wide value for the range checks.
double RoundHalfEven(float value) { return std::nearbyint(static_cast<double>(value)); }

}  // namespace

std::string NumberText(std::int32_t value) {
  // In 32 bits, -2147483648 could not be negated.
  const std::int64_t wide = value;
  std::string text(1, wide < 0 ? '-' : ' ');
  text += std::to_string(wide < 0 ? -wide : wide);
  return text;
}

std::int16_t RoundToInteger(float value) {
  const double rounded = RoundHalfEven(value);
  // Written with a negation so that NaN, which fails both comparisons, overflows too; 2.5 gives 2,
  // but 32767.5 rounds to 32768 and fails.
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) RaiseFailure(FailureCode::Overflow);
  return static_cast<std::int16_t>(rounded);
}

std::uint16_t RoundToWord(float value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= -32768.0 && rounded <= 65535.0)) RaiseFailure(FailureCode::Overflow);
  // The signed step matters: -1 becomes 65535, where casting -1.0 straight to an unsigned type is
  // undefined.
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(rounded) & 0xFFFF);
}

float FloorValue(float value) { return std::floor(value); }

float ToSinglePrecision(double value) {
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
    RaiseFailure(FailureCode::Overflow);
  }
  return static_cast<float>(value);
}

double DivideOrFail(double dividend, double divisor) {
  if (divisor == 0.0) RaiseFailure(FailureCode::DivisionByZero);
  return dividend / divisor;
}

}  // namespace qp
