// Article files with chosen dates, in a scratch directory where the build
// tree's SORT filter comes first on PATH: what the article list tests share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "io/channels/channels.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp::test {

/// Seconds since the epoch of a UTC date and time.
inline std::int64_t UtcSeconds(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return timegm(&parts);
}

/// Writes an article file (a title and one line) whose modification time is
/// the given UTC time, noon unless told.
inline void WriteDatedArticle(const std::filesystem::path& name, int year, int month, int day,
                              int hour = 12, int minute = 0) {
  WriteFile(name, "Title\r\nText\r\n");
  const time_t seconds = static_cast<time_t>(UtcSeconds(year, month, day, hour, minute));
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, 0)) << name;
}

/// A scratch directory, the fake host in UTC, and the build tree's SORT
/// filter first on PATH, wherever the test executable lies.
class SortFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetZoneOffset(0);
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (std::string(QUILLPOST_FILTER_DIR ":") + old_path_).c_str(), 1);
  }
  void TearDown() override {
    CloseAllChannels();
    setenv("PATH", old_path_.c_str(), 1);
  }

  std::string old_path_;
  ScopedTempDir dir_;
  FaultHost host_;
  ScopedHost installed_{host_};
};

}  // namespace qp::test
