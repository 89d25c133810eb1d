// Input character sets: each input text told to be UTF-8, UTF-16, Windows-1252
// or code page 437, and translated to code page 437 on the way in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

/// How the input files (the configuration, each article) are read.
enum class InputCharset { Auto, Cp437, Utf8, Utf16, Cp1252 };

/// The byte order mark that may begin a UTF-8 text.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// The byte order marks of UTF-16, little-endian and big-endian.
inline constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
inline constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

/// Follows a text that has no byte order mark, block by block, and judges
/// which charset it is in: UTF-8 when its sequences read as text (a few
/// bytes that are no UTF-8 and a last character cut off allowed), else
/// Windows-1252 when its bytes above 127 read as the letters and punctuation
/// of words, else code page 437. Whatever reads as drawing (box, block and
/// shade characters) keeps it code page 437; so does every doubt.
class CharsetJudge {
 public:
  /// What is judged: whether the text is UTF-8, its words, or both.
  enum class Part { Utf8, Words, Both };

  explicit CharsetJudge(Part part = Part::Both)
      : utf8_part_(part != Part::Words), word_part_(part != Part::Utf8) {}

  /// Takes the next block of the text.
  void Take(std::string_view block);

  /// The verdict on the text taken; a sequence begun at its end counts as a
  /// character cut off, whether the text ends there or goes on. Judging
  /// UTF-8 alone, Auto for a text that is no UTF-8; judging its words alone,
  /// Windows-1252 or code page 437.
  InputCharset Verdict() const;

  /// True once the verdict is settled, and the rest of the text is not
  /// judged: UTF-8 by 64 characters that read so, no UTF-8 by a dozen bytes
  /// amiss that outnumber its characters, the words by art or by one
  /// reading 64 points ahead.
  bool Settled() const;

 private:
  struct Word {
    int AsciiLetters = 0;
    int Length = 0;
    int Pending = -1;  // its last byte when above 127, not yet scored
    int PendingBefore = -1;
    bool PendingFirst = false;
    int WithLetters[2] = {};  // scores by reading (0: Windows-1252, 1: code page 437)
    int WithoutLetters[2] = {};
    int Drawing = 0;  // bytes code page 437 draws with
    bool DigitBefore = false;
  };
  void TakeWordByte(unsigned char byte);
  void ScorePending(bool last, int next);
  void EndWord(int after);
  void TakeUtf8Byte(unsigned char byte);
  void TakeCodePoint(char32_t c, int length, unsigned char last);
  void SettlePending(bool nextIsLetter);
  void NoteInvalid();

  bool utf8_part_;
  bool word_part_;
  // UTF-8: the sequence being read.
  int due_ = 0;
  int length_ = 0;
  char32_t point_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  // The last sequence, waiting for the character after it.
  bool waiting_ = false;
  char32_t waiting_point_ = 0;
  int waiting_category_ = 0;
  bool waiting_art_shape_ = false;
  bool waiting_previous_letter_ = false;
  bool previous_letter_ = false;
  // UTF-8 counts: sequences that read as text or as nothing odd, sequences
  // that read as odd (drawing taken for letters, controls), invalid bytes.
  long plausible_ = 0;
  long odd_ = 0;
  long invalid_ = 0;
  bool no_utf8_ = false;
  bool utf8_sure_ = false;
  // Windows-1252 against code page 437, word by word.
  Word word_;
  long score_[2] = {};
  long drawing_ = 0;
  bool words_settled_ = false;
  bool upper_half_ = false;
  int before_ = -1;  // the byte before the next
};

/// The charset that `auto` reads `data` in: by its byte order mark, else as
/// CharsetJudge finds.
InputCharset DetectCharset(std::string_view data);

/// The code page 437 text of `text`, read in `charset` (UTF-16 read as the
/// UTF-8 it was decoded to; code page 437 and Auto unchanged). Character by
/// character after canonical composition: what code page 437 holds as its
/// byte; quotes and dashes as ASCII ones, the bullet, euro, copyright and
/// registered signs as 249, EUR, (C) and (R); format characters (zero-width
/// ones, directional marks, the soft hyphen, a byte order mark) and lone
/// combining marks dropped; else the compatibility decomposition less its
/// combining marks when code page 437 holds all of it and no negation
/// stroke is lost; else the transliteration of glibc's iconv in the C.UTF-8
/// locale, whatever the caller's locale; else `?`. In UTF-8, a byte that
/// begins no sequence (a lone lead byte too) is read as Windows-1252, a
/// sequence begun and cut short is one `?`.
std::string TranslateText(std::string_view text, InputCharset charset = InputCharset::Utf8);

/// The UTF-8 text of UTF-16 data, block by block: U+0000 dropped (every
/// reader drops NUL bytes), an unpaired surrogate or a lone last byte as
/// U+FFFD.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool bigEndian) : big_endian_(bigEndian) {}

  /// Appends the text of the next block to `out`; with no bytes, ends the data.
  void Decode(std::string_view block, std::string& out);

 private:
  bool big_endian_;
  int odd_byte_ = -1;
  char16_t high_surrogate_ = 0;
};

/// Makes the input channel `number` deliver the rest of its data translated
/// from `charset` to code page 437 line by line, as TranslateText
/// translates, so that its lines are then read and copied as code page 437
/// ones are. The data are held whole in memory.
void TranslateChannel(int number, InputCharset charset);

/// Decides how the input channel `number`, opened and not yet read, is read
/// under `setting`, looking at its data (the bytes before its first Ctrl-Z)
/// without consuming any, and returns the charset decided (never Auto). A
/// UTF-8 byte order mark is dropped; a UTF-16 channel is decoded whole to
/// UTF-8 (its U+001A ends its data), which it then delivers. A channel that
/// is no regular file is judged by as much of its data as the channel's read
/// buffer holds.
InputCharset DecideChannelCharset(int number, InputCharset setting);

}  // namespace qp
