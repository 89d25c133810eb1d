#include "io/base/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "io/base/failure.h"
#include "io/host/clock.h"
#include "support/failure_capture.h"

namespace qp {
namespace {

using test::FailureCodeOf;

TEST(NumberText, SignThenDigits) {
  struct Case {
    std::int32_t Value;
    const char* Expected;
  };
  const Case cases[] = {
      {53, " 53"},
      {200, " 200"},
      {14465, " 14465"},
      {0, " 0"},
      {-1, "-1"},
      {-32768, "-32768"},
      {32767, " 32767"},
      {65535, " 65535"},
      {std::numeric_limits<std::int32_t>::max(), " 2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, NumberText(c.Value)) << c.Value;
}

TEST(RoundToInteger, NearestWithHalvesToEven) {
  struct Case {
    float Value;
    std::int16_t Expected;
  };
  const Case cases[] = {
      {38.5f, 38}, {37.5f, 38}, {39.0f, 39},       {-0.5f, 0},          {0.5f, 0},
      {1.5f, 2},   {-1.5f, -2}, {32.5f, 32},       {33.5f, 34},         {2.4f, 2},
      {2.6f, 3},   {-2.6f, -3}, {32767.4f, 32767}, {-32768.4f, -32768}, {-32768.5f, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, RoundToInteger(c.Value)) << c.Value;
}

TEST(RoundToInteger, OutOfRangeIsOverflow) {
  const float cases[] = {32767.5f,
                         32768.0f,
                         -32769.5f,
                         -40000.0f,
                         1e30f,
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (float value : cases) {
    EXPECT_EQ(FailureCode::Overflow, FailureCodeOf([&] { RoundToInteger(value); })) << value;
  }
}

TEST(RoundToInteger, CentringOfATextOfLength) {
  // The centres of texts of 0 to 80 characters on an 80-column line: odd
  // lengths give halves, which go to the even column.
  struct Case {
    int Length;
    float Centre;
    std::int16_t Column;
  };
  const Case cases[] = {{0, 39.0f, 39},  {1, 38.5f, 38},  {3, 37.5f, 38},  {5, 36.5f, 36},
                        {7, 35.5f, 36},  {9, 34.5f, 34},  {10, 34.0f, 34}, {11, 33.5f, 34},
                        {13, 32.5f, 32}, {15, 31.5f, 32}, {77, 0.5f, 0},   {79, -0.5f, 0},
                        {80, -1.0f, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Column, RoundToInteger(c.Centre)) << "length " << c.Length;
  }
}

TEST(RoundToWord, SixteenBitPattern) {
  struct Case {
    float Value;
    std::uint16_t Expected;
  };
  const Case cases[] = {
      {45056.0f, 0xB000},  {-20480.0f, 0xB000}, {65535.0f, 0xFFFF}, {65534.5f, 0xFFFE},
      {-32768.0f, 0x8000}, {32768.0f, 0x8000},  {-1.0f, 0xFFFF},    {0.5f, 0},
      {1.5f, 2},           {-0.5f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, RoundToWord(c.Value)) << c.Value;
  const float outside[] = {65535.5f, 65536.0f, -32768.6f, -32769.0f,
                           std::numeric_limits<float>::quiet_NaN()};
  for (float value : outside)
    EXPECT_EQ(FailureCode::Overflow, FailureCodeOf([&] { RoundToWord(value); })) << value;
}

TEST(FloorValue, TowardMinusInfinity) {
  EXPECT_EQ(2.0f, FloorValue(2.5f));
  EXPECT_EQ(-3.0f, FloorValue(-2.5f));
  EXPECT_EQ(3.0f, FloorValue(3.0f));
  EXPECT_EQ(-1.0f, FloorValue(-0.25f));
  EXPECT_EQ(0.0f, FloorValue(0.75f));
  EXPECT_EQ(16777216.0f, FloorValue(16777216.0f));
}

TEST(RealArithmetic, OverflowAndDivisionByZero) {
  EXPECT_EQ(2.0, DivideOrFail(6.0, 3.0));
  EXPECT_EQ(FailureCode::DivisionByZero, FailureCodeOf([] { DivideOrFail(1.0, 0.0); }));
  EXPECT_EQ(FailureCode::DivisionByZero, FailureCodeOf([] { DivideOrFail(0.0, 0.0); }));

  EXPECT_EQ(1.5f, ToSinglePrecision(1.5));
  EXPECT_EQ(std::numeric_limits<float>::max(),
            ToSinglePrecision(static_cast<double>(std::numeric_limits<float>::max())));
  const double too_large[] = {1e39, -1e39, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  for (double value : too_large) {
    EXPECT_EQ(FailureCode::Overflow, FailureCodeOf([&] { ToSinglePrecision(value); })) << value;
  }
  // Underflow is no failure: the value just becomes zero.
  EXPECT_EQ(0.0f, ToSinglePrecision(1e-60));
}

}  // namespace
}  // namespace qp
