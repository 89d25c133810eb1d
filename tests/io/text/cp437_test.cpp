#include "io/text/cp437.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The code point of a one-character UTF-8 text; -1 when it is not exactly one
// well-formed character.
long DecodeOne(std::string_view text) {
  if (text.empty()) return -1;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || text.size() != length) return -1;
  long point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return -1;
    point = (point << 6) | (next & 0x3F);
  }
  return point;
}

TEST(Cp437Glyph, KnownGlyphs) {
  struct {
    int byte;
    const char* utf8;
  } const cases[] = {
      {0x00, " "},             // NUL shows as a blank
      {0x01, "\xE2\x98\xBA"},  // U+263A smiling face
      {0x02, "\xE2\x98\xBB"},  // U+263B
      {0x07, "\xE2\x80\xA2"},  // U+2022 bullet
      {0x0A, "\xE2\x97\x99"},  // U+25D9
      {0x0D, "\xE2\x99\xAA"},  // U+266A
      {0x10, "\xE2\x96\xBA"},  // U+25BA
      {0x14, "\xC2\xB6"},      // U+00B6 pilcrow
      {0x15, "\xC2\xA7"},      // U+00A7 section sign
      {0x1B, "\xE2\x86\x90"},  // U+2190 left arrow
      {0x1F, "\xE2\x96\xBC"},  // U+25BC
      {0x20, " "},
      {0x41, "A"},
      {0x5C, "\\"},
      {0x7E, "~"},
      {0x7F, "\xE2\x8C\x82"},  // U+2302 house
      {0x80, "\xC3\x87"},      // U+00C7
      {0x9E, "\xE2\x82\xA7"},  // U+20A7 peseta
      {0x9F, "\xC6\x92"},      // U+0192
      {0xA9, "\xE2\x8C\x90"},  // U+2310
      {0xB0, "\xE2\x96\x91"},  // U+2591 light shade
      {0xB1, "\xE2\x96\x92"},  // U+2592
      {0xB2, "\xE2\x96\x93"},  // U+2593
      {0xB3, "\xE2\x94\x82"},  // U+2502
      {0xBA, "\xE2\x95\x91"},  // U+2551
      {0xBB, "\xE2\x95\x97"},  // U+2557
      {0xBC, "\xE2\x95\x9D"},  // U+255D
      {0xBF, "\xE2\x94\x90"},  // U+2510
      {0xC0, "\xE2\x94\x94"},  // U+2514
      {0xC4, "\xE2\x94\x80"},  // U+2500
      {0xC5, "\xE2\x94\xBC"},  // U+253C
      {0xC8, "\xE2\x95\x9A"},  // U+255A
      {0xC9, "\xE2\x95\x94"},  // U+2554
      {0xCD, "\xE2\x95\x90"},  // U+2550
      {0xCE, "\xE2\x95\xAC"},  // U+256C
      {0xD9, "\xE2\x94\x98"},  // U+2518
      {0xDA, "\xE2\x94\x8C"},  // U+250C
      {0xDB, "\xE2\x96\x88"},  // U+2588 full block
      {0xDC, "\xE2\x96\x84"},  // U+2584
      {0xDF, "\xE2\x96\x80"},  // U+2580
      {0xE0, "\xCE\xB1"},      // U+03B1 alpha
      {0xE1, "\xC3\x9F"},      // U+00DF sharp s
      {0xE6, "\xC2\xB5"},      // U+00B5 micro sign
      {0xEE, "\xCE\xB5"},      // U+03B5
      {0xF9, "\xE2\x88\x99"},  // U+2219
      {0xFA, "\xC2\xB7"},      // U+00B7
      {0xFB, "\xE2\x88\x9A"},  // U+221A square root, the check mark
      {0xFD, "\xC2\xB2"},      // U+00B2
      {0xFE, "\xE2\x96\xA0"},  // U+25A0
      {0xFF, "\xC2\xA0"},      // U+00A0 no-break space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.utf8, std::string(qp::Cp437Glyph(static_cast<std::uint8_t>(c.byte))))
        << "byte 0x" << std::hex << c.byte;
  }
}

TEST(Cp437Glyph, EveryByteIsOneCharacterAndAsciiIsItself) {
  std::set<long> points;
  for (int b = 0; b < 256; ++b) {
    const std::string_view glyph = qp::Cp437Glyph(static_cast<std::uint8_t>(b));
    const long point = DecodeOne(glyph);
    ASSERT_GE(point, 0x20) << "byte " << b << " is not one printable character";
    EXPECT_EQ(point, static_cast<long>(qp::Cp437Character(static_cast<std::uint8_t>(b))))
        << "byte " << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(b, point) << "byte " << b;
    }
    if (b >= 0x80) {
      EXPECT_EQ(b, qp::Cp437UpperByte(static_cast<char32_t>(point))) << "byte " << b;
    }
    if (b != 0) points.insert(point);
  }
  // Only NUL shares its glyph (with the blank); every other byte is distinct.
  EXPECT_EQ(255u, points.size());
}

// Only the upper half is found again from a character: ASCII and the control
// glyphs are no bytes a text takes from it.
TEST(Cp437UpperByte, CharactersOutsideTheUpperHalfHaveNone) {
  struct {
    char32_t Character;
    int Byte;
  } const cases[] = {
      {0x00C7, 0x80}, {0x00E9, 0x82}, {0x2591, 0xB0}, {0x2554, 0xC9}, {0x03B1, 0xE0},
      {0x00A0, 0xFF}, {0x0041, 0},    {0x0000, 0},    {0x263A, 0},    {0x2302, 0},
      {0x20AC, 0},    {0x00C9, 0x90}, {0x10FFFF, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Byte, qp::Cp437UpperByte(c.Character))
        << "U+" << std::hex << static_cast<unsigned long>(c.Character);
  }
}

TEST(Cp437ToUtf8, UpperHalfAsItsCharactersAndTheLowerHalfAsItIs) {
  EXPECT_EQ("\xE2\x95\x94 Caf\xC3\xA9\xC2\xA0", qp::Cp437ToUtf8("\xC9 Caf\x82\xFF"));
  // Controls stay controls here: only a screen cell draws their glyphs.
  EXPECT_EQ(std::string("\x01\t\r\n\x7F\0", 6),
            qp::Cp437ToUtf8(std::string("\x01\t\r\n\x7F\0", 6)));
  EXPECT_EQ("", qp::Cp437ToUtf8(""));
}

}  // namespace
