#include "screen/glyphs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

// The code points of the PC's character set outside printable ASCII: the
// control bytes 0x01 to 0x1F, 0x7F, and 0x80 to 0xFF, sixteen to a line.
TEST(Cp437Glyph, EveryGlyphOutsideAsciiIsThePcCharacter) {
  // clang-format off
  constexpr long kControls[32] = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
      0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
      0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
      0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
  };
  constexpr long kUpper[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
  };
  // clang-format on
  for (int b = 0; b < 32; ++b) {
    EXPECT_EQ(kControls[b], DecodeOne(qp::Cp437Glyph(static_cast<std::uint8_t>(b))))
        << "byte 0x" << std::hex << b;
  }
  EXPECT_EQ(0x2302, DecodeOne(qp::Cp437Glyph(0x7F)));
  for (int b = 0; b < 128; ++b) {
    EXPECT_EQ(kUpper[b], DecodeOne(qp::Cp437Glyph(static_cast<std::uint8_t>(0x80 + b))))
        << "byte 0x" << std::hex << 0x80 + b;
  }
}

TEST(Cp437Glyph, EveryByteIsOneCharacterAndAsciiIsItself) {
  std::set<long> points;
  for (int b = 0; b < 256; ++b) {
    const std::string_view glyph = qp::Cp437Glyph(static_cast<std::uint8_t>(b));
    const long point = DecodeOne(glyph);
    ASSERT_GE(point, 0x20) << "byte " << b << " is not one printable character";
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(b, point) << "byte " << b;
    }
    if (b != 0) points.insert(point);
  }
  // Only NUL shares its glyph (with the blank); every other byte is distinct.
  EXPECT_EQ(255u, points.size());
}

}  // namespace
