#include "io/charset.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "io/channels.h"
#include "io/failure.h"

namespace qp {
namespace {

// Code page 437 (IBM437), bytes 128 to 255, as the characters they stand for.
constexpr std::u32string_view kUpperHalf =
    U"ÇüéâäàåçêëèïîìÄÅ"        // 80
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"        // 90
    U"áíóúñÑªº¿⌐¬½¼¡«»"        // A0
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"        // B0
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"        // C0
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"        // D0
    U"αßΓπΣσµτΦΘΩδ∞φε∩"        // E0
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";  // F0
static_assert(kUpperHalf.size() == 128);

constexpr char32_t kReplacement = 0xFFFD;

// The upper half by code point, for the way back to a byte.
const std::array<std::pair<char32_t, unsigned char>, 128> kByCodePoint = [] {
  std::array<std::pair<char32_t, unsigned char>, 128> table{};
  for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
    table[i] = {kUpperHalf[i], static_cast<unsigned char>(128 + i)};
  }
  std::sort(table.begin(), table.end());
  return table;
}();

// The byte that code page 437 holds `c` as, or 0 when it holds none.
unsigned char Cp437Byte(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  const auto found = std::lower_bound(kByCodePoint.begin(), kByCodePoint.end(),
                                      std::pair<char32_t, unsigned char>{c, 0});
  return found != kByCodePoint.end() && found->first == c ? found->second : 0;
}

// The range of the first continuation byte after `lead`, and how many
// continuation bytes it takes; 0 for a byte that begins no sequence. The
// narrowed ranges keep out overlong forms, surrogates and what lies above
// U+10FFFF.
struct LeadByte {
  int Continuations = 0;
  unsigned char Low = 0x80;
  unsigned char High = 0xBF;
};

LeadByte ReadLead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// The code points of `text`; each invalid sequence (its longest start that a
// valid sequence could have) is one U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> points;
  points.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
      points.push_back(lead);
      continue;
    }
    const LeadByte form = ReadLead(lead);
    if (form.Continuations == 0) {
      points.push_back(kReplacement);
      continue;
    }
    char32_t c = lead & (0x3F >> form.Continuations);
    unsigned char low = form.Low;
    unsigned char high = form.High;
    int taken = 0;
    while (taken < form.Continuations && i < text.size()) {
      const auto next = static_cast<unsigned char>(text[i]);
      if (next < low || next > high) break;
      c = (c << 6) | (next & 0x3F);
      ++i;
      ++taken;
      low = 0x80;
      high = 0xBF;
    }
    points.push_back(taken == form.Continuations ? c : kReplacement);
  }
  return points;
}

// The UTF-8 text of valid code points.
std::string EncodeUtf8(const std::vector<char32_t>& points) {
  std::string text;
  text.reserve(points.size() * 2);
  for (const char32_t c : points) {
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), encoded);
    text.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  return text;
}

// The canonical composition (NFC) of `points`.
std::vector<char32_t> ComposeCanonically(const std::vector<char32_t>& points) {
  const std::string text = EncodeUtf8(points);
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &composed,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Valid code points leave the library no fault to find but its memory.
  if (length < 0) RaiseMemoryFailure();
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> held(composed, &std::free);
  std::vector<char32_t> result;
  result.reserve(static_cast<std::size_t>(length));
  for (utf8proc_ssize_t at = 0; at < length;) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(composed + at, length - at, &c);
    if (n <= 0) break;
    at += n;
    result.push_back(static_cast<char32_t>(c));
  }
  return result;
}

bool IsCombiningMark(char32_t c) {
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

// The compatibility decomposition of `c` less its combining marks, as code
// page 437 bytes; false when code page 437 lacks one of its characters.
bool DecomposeToCp437(char32_t c, std::string& bytes) {
  utf8proc_int32_t parts[32];
  const utf8proc_ssize_t n = utf8proc_decompose_char(
      static_cast<utf8proc_int32_t>(c), parts, 32,
      static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), nullptr);
  // No character decomposes into more than 18.
  if (n < 0 || n > 32) return false;
  for (utf8proc_ssize_t i = 0; i < n; ++i) {
    const auto part = static_cast<char32_t>(parts[i]);
    if (IsCombiningMark(part)) continue;
    const unsigned char byte = Cp437Byte(part);
    if (byte == 0 && part != 0) return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return true;
}

void AppendCp437(char32_t c, std::string& out) {
  if (const unsigned char byte = Cp437Byte(c); byte != 0 || c == 0) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
      out.push_back('\'');
      return;
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
      out.push_back('"');
      return;
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
      out.push_back('-');
      return;
    case 0x2022:
      out.push_back('\xF9');
      return;
    case 0x20AC:
      out += "EUR";
      return;
    case 0x00A9:
      out += "(C)";
      return;
    case 0x00AE:
      out += "(R)";
      return;
    default:
      break;
  }
  std::string decomposed;
  out += DecomposeToCp437(c, decomposed) ? decomposed : std::string("?");
}

}  // namespace

void Utf8Check::Take(std::string_view block) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (failed_) return;
    // Most of a text is ASCII: eight bytes at a time while no sequence is open.
    while (pending_ == 0 && block.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, block.data() + i, 8);
      if ((word & 0x8080808080808080u) != 0) break;
      i += 8;
    }
    if (i == block.size()) return;
    const auto b = static_cast<unsigned char>(block[i]);
    if (pending_ > 0) {
      if (b < low_ || b > high_) {
        failed_ = true;
        return;
      }
      --pending_;
      low_ = 0x80;
      high_ = 0xBF;
      continue;
    }
    if (b < 0x80) continue;
    const LeadByte form = ReadLead(b);
    if (form.Continuations == 0) {
      failed_ = true;
      return;
    }
    multi_byte_ = true;
    pending_ = form.Continuations;
    low_ = form.Low;
    high_ = form.High;
  }
}

bool Utf8Check::IsUtf8(bool cut) const { return !failed_ && multi_byte_ && (cut || pending_ == 0); }

bool LooksLikeUtf8(std::string_view data) {
  if (data.starts_with(kByteOrderMark)) return true;
  Utf8Check check;
  check.Take(data);
  return check.IsUtf8();
}

std::string TranslateText(std::string_view text) {
  // Most texts are ASCII, which translates to itself.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  const std::vector<char32_t> points = ComposeCanonically(DecodeUtf8(text));
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : points) AppendCp437(c, out);
  return out;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x80) {
      out.push_back(byte);
      continue;
    }
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t n =
        utf8proc_encode_char(static_cast<utf8proc_int32_t>(kUpperHalf[b - 0x80]), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  return out;
}

bool DecideChannelCharset(int number, InputCharset setting) {
  if (setting == InputCharset::Cp437) return false;
  bool utf8 = setting == InputCharset::Utf8;
  if (!utf8) {
    Utf8Check check;
    bool first = true;
    bool marked = false;
    const bool whole = LookAtData(number, [&](std::string_view block) {
      if (first && block.starts_with(kByteOrderMark)) marked = true;
      first = false;
      check.Take(block);
      return !marked && !check.Failed();
    });
    utf8 = marked || check.IsUtf8(!whole);
  }
  if (utf8) SkipDataPrefix(number, kByteOrderMark);
  return utf8;
}

}  // namespace qp
