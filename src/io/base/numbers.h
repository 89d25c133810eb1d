// Number texts and the rounding and real-number rules of the program's
// arithmetic.
#pragma once

#include <cstdint>
#include <string>

namespace qp {

/// A blank or minus sign, then the digits of the absolute value (16 and 32 bit).
std::string NumberText(std::int32_t value);

/// Nearest integer, halves to even; 6 outside -32768..32767.
std::int16_t RoundToInteger(float value);

/// As RoundToInteger over -32768..65535, giving the 16-bit pattern; 6 outside.
std::uint16_t RoundToWord(float value);

/// The largest whole number not above `value`.
float FloorValue(float value);

/// `value` stored as a single-precision real; 6 when it is too large or invalid.
float ToSinglePrecision(double value);

/// `dividend` / `divisor` in real arithmetic; 11 when the divisor is zero.
double DivideOrFail(double dividend, double divisor);

}  // namespace qp
