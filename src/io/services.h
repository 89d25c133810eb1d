// System services: date and number texts, rounding, file deletion and
// running a command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

/// The local date as MM-DD-YYYY, read from the clock at every call.
std::string DateText();

/// A blank or minus sign, then the digits of the absolute value (16 and 32 bit).
std::string NumberText(std::int32_t value);

/// Nearest integer, halves to even; 6 outside -32768..32767.
std::int16_t RoundToInteger(float value);

/// As RoundToInteger over -32768..65535, giving the 16-bit pattern; 6 outside.
std::uint16_t RoundToWord(float value);

/// The largest whole number not above `value`.
float FloorValue(float value);

/// Deletes every ordinary file that `name` matches (wildcards in its last part).
void DeleteFiles(std::string_view name);

/// Runs `commandLine` through /bin/sh -c and waits for it; its status is ignored.
void RunCommand(std::string_view commandLine);

}  // namespace qp
