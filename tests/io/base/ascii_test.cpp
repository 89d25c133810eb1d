#include "io/base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace qp {
namespace {

// The bytes next to the letters, and letters of the upper half whose codes
// lie 32 apart as ASCII's cases do (0xC1 and 0xE1 in Latin-1), keep their case.
TEST(Ascii, OnlyAsciiLettersChangeCase) {
  const std::string mixed = "@AZ[`az{ \x82\xC1\xE1\x9A\x81 sports.cfg";
  std::string upper;
  std::string lower;
  for (const char c : mixed) {
    upper += AsciiUpper(c);
    lower += AsciiLower(c);
  }
  EXPECT_EQ("@AZ[`AZ{ \x82\xC1\xE1\x9A\x81 SPORTS.CFG", upper);
  EXPECT_EQ("@az[`az{ \x82\xC1\xE1\x9A\x81 sports.cfg", lower);
}

TEST(Ascii, SameIgnoringCase) {
  struct {
    const char* A;
    const char* B;
    bool Same;
  } const cases[] = {
      {"SPORTS.CFG", "sports.cfg", true},
      {"Sports.Cfg", "sPORTS.cFG", true},
      {"", "", true},
      {"NEWS", "NEWS ", false},
      {"@", "`", false},  // 0x40 and 0x60 lie 32 apart but are no letters
      {"[", "{", false},
      {"\xC1", "\xE1", false},  // nor are the upper half's
      {"A.TXT", "B.TXT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Same, AsciiSameIgnoringCase(c.A, c.B)) << c.A << " / " << c.B;
  }
}

}  // namespace
}  // namespace qp
