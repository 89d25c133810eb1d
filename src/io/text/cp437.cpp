#include "io/text/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace qp {
namespace {

// One character per byte, in code order. The control bytes show the glyphs
// the PC's character generator draws for them; byte 0 draws as a blank, and
// 0xFF is the no-break space.
constexpr std::u32string_view kCharacters =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"        // 00
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"        // 10
    U" !\"#$%&'()*+,-./"       // 20
    U"0123456789:;<=>?"        // 30
    U"@ABCDEFGHIJKLMNO"        // 40
    U"PQRSTUVWXYZ[\\]^_"       // 50
    U"`abcdefghijklmno"        // 60
    U"pqrstuvwxyz{|}~⌂"        // 70
    U"ÇüéâäàåçêëèïîìÄÅ"        // 80
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"        // 90
    U"áíóúñÑªº¿⌐¬½¼¡«»"        // A0
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"        // B0
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"        // C0
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"        // D0
    U"αßΓπΣσµτΦΘΩδ∞φε∩"        // E0
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";  // F0
static_assert(kCharacters.size() == 256);

// The UTF-8 bytes of one character.
struct Encoded {
  char Bytes[4] = {};
  std::size_t Size = 0;
};

constexpr Encoded EncodeUtf8(char32_t c) {
  Encoded out;
  if (c < 0x80) {
    out.Bytes[out.Size++] = static_cast<char>(c);
  } else if (c < 0x800) {
    out.Bytes[out.Size++] = static_cast<char>(0xC0 | (c >> 6));
    out.Bytes[out.Size++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Every character of the table lies in the Basic Multilingual Plane.
    out.Bytes[out.Size++] = static_cast<char>(0xE0 | (c >> 12));
    out.Bytes[out.Size++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out.Bytes[out.Size++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Asked for every cell a terminal is sent: made once, at compile time.
constexpr std::array<Encoded, 256> kGlyphs = [] {
  std::array<Encoded, 256> made{};
  for (std::size_t b = 0; b < made.size(); ++b) made[b] = EncodeUtf8(kCharacters[b]);
  return made;
}();

// The upper half by character, for the way back to a byte.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 128> kUpperByCharacter = [] {
  std::array<std::pair<char32_t, std::uint8_t>, 128> made{};
  for (std::size_t i = 0; i < made.size(); ++i) {
    made[i] = {kCharacters[128 + i], static_cast<std::uint8_t>(128 + i)};
  }
  std::sort(made.begin(), made.end());
  return made;
}();

}  // namespace

char32_t Cp437Character(std::uint8_t byte) { return kCharacters[byte]; }

std::string_view Cp437Glyph(std::uint8_t byte) {
  const Encoded& glyph = kGlyphs[byte];
  return {glyph.Bytes, glyph.Size};
}

std::uint8_t Cp437UpperByte(char32_t c) {
  const auto found = std::lower_bound(kUpperByCharacter.begin(), kUpperByCharacter.end(),
                                      std::pair<char32_t, std::uint8_t>{c, 0});
  return found != kUpperByCharacter.end() && found->first == c ? found->second : 0;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto b = static_cast<std::uint8_t>(byte);
    if (b < 0x80) {
      out.push_back(byte);
    } else {
      out += Cp437Glyph(b);
    }
  }
  return out;
}

}  // namespace qp
