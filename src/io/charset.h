// Input character sets: UTF-8 texts told from code page 437 ones, and
// translated to code page 437 on the way in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp {

/// How the input files (the configuration, each article) are read.
enum class InputCharset { Auto, Cp437, Utf8, Utf16, Cp1252 };

/// The byte order mark that may begin a UTF-8 text.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// Follows a text block by block and tells whether it is valid UTF-8 (no
/// overlong form, no surrogate, nothing above U+10FFFF) holding at least one
/// sequence of two or more bytes.
class Utf8Check {
 public:
  /// Takes the next block of the text.
  void Take(std::string_view block);

  /// True when the text taken is such UTF-8; with `cut`, the text went on
  /// beyond what was taken, so a sequence begun at its end is no fault.
  bool IsUtf8(bool cut = false) const;

  /// True once an invalid sequence was met, which no later block can mend.
  bool Failed() const { return failed_; }

 private:
  int pending_ = 0;           // continuation bytes still due
  unsigned char low_ = 0x80;  // range of the next continuation byte
  unsigned char high_ = 0xBF;
  bool failed_ = false;
  bool multi_byte_ = false;
};

/// True when `data` would be read as UTF-8 by `auto`: it begins with the byte
/// order mark, or Utf8Check finds it to be UTF-8.
bool LooksLikeUtf8(std::string_view data);

/// The code page 437 text of the UTF-8 text `text`, character by character
/// after canonical composition: ASCII as it is, the characters code page 437
/// holds as their bytes, quotes and dashes as ASCII ones, the bullet, euro,
/// copyright and registered signs as 249, EUR, (C) and (R), anything else as
/// its compatibility decomposition less its combining marks when code page
/// 437 holds all of it, else as `?`. An invalid sequence becomes one `?`.
std::string TranslateText(std::string_view text);

/// The UTF-8 text of the code page 437 text `text`, for showing on a UTF-8
/// terminal; bytes below 128 stay as they are.
std::string Cp437ToUtf8(std::string_view text);

/// Decides how the input channel `number`, opened and not yet read, is read
/// under `setting`, looking at its data (the bytes before its first Ctrl-Z)
/// without consuming any; true for UTF-8, whose byte order mark is then
/// dropped from the channel. A channel that is no regular file is judged by
/// as much of its data as the channel's read buffer holds.
bool DecideChannelCharset(int number, InputCharset setting);

}  // namespace qp
