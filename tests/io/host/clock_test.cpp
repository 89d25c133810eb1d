#include "io/host/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/fault_host.h"

namespace qp {
namespace {

// The clock and the local time zone are the fake host's.
class ClockTest : public ::testing::Test {
 protected:
  test::FaultHost host_;
  test::ScopedHost scoped_{host_};
};

TEST_F(ClockTest, LocalDateAsMonthDayYear) {
  host_.SetZoneOffset(0);
  host_.SetNow(699764400);  // 1992-03-05 03:00 UTC
  EXPECT_EQ("03-05-1992", DateText());
  host_.SetNow(946728000);  // 2000-01-01 12:00 UTC
  EXPECT_EQ("01-01-2000", DateText());
}

TEST_F(ClockTest, DateUsesLocalNotUniversalTime) {
  // Five hours behind UTC: 03:00 UTC is the evening before.
  host_.SetZoneOffset(-5 * 3600);
  host_.SetNow(699764400);
  EXPECT_EQ("03-04-1992", DateText());
  // 23:30 UTC on New Year's Eve is already the new year eleven hours ahead.
  host_.SetZoneOffset(11 * 3600);
  host_.SetNow(946683000);
  EXPECT_EQ("01-01-2000", DateText());
}

TEST_F(ClockTest, LocalTimeFollowsTheTimeZone) {
  host_.SetZoneOffset(0);
  const LocalTime utc = ToLocalTime(699764400);  // 1992-03-05 03:00:00 UTC
  EXPECT_EQ(1992, utc.Year);
  EXPECT_EQ(3, utc.Month);
  EXPECT_EQ(5, utc.Day);
  EXPECT_EQ(3, utc.Hour);
  EXPECT_EQ(0, utc.Minute);
  EXPECT_EQ(0, utc.Second);
  host_.SetZoneOffset(-5 * 3600);
  const LocalTime west = ToLocalTime(699764430);
  EXPECT_EQ(4, west.Day);
  EXPECT_EQ(22, west.Hour);
  EXPECT_EQ(30, west.Second);
}

TEST_F(ClockTest, TimesBeyondTheCalendarGiveItsFarEnds) {
  host_.SetZoneOffset(0);
  const LocalTime late = ToLocalTime(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(9999, late.Year);
  EXPECT_EQ(12, late.Month);
  EXPECT_EQ(31, late.Day);
  EXPECT_EQ(59, late.Second);
  const LocalTime early = ToLocalTime(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(0, early.Year);
  EXPECT_EQ(1, early.Month);
  EXPECT_EQ(1, early.Day);
  EXPECT_EQ(0, early.Hour);
}

}  // namespace
}  // namespace qp
