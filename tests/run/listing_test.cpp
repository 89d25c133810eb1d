#include "run/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "io/channels.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

void WriteArticle(const fs::path& name, const std::string& bytes, int year, int month, int day,
                  int hour) {
  WriteFile(name, bytes);
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  const time_t seconds = timegm(&parts);
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, 0)) << name;
}

std::set<std::string> Entries() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetZoneOffset(0);
    // A UTF-8 configuration with its mark; articles in both character sets.
    WriteFile("NEWS.CFG",
              "\xEF\xBB\xBF"
              "Caf\xC3\xA9 News\r\nSports\r\nOUT\\\r\n*.TXT\r\n-\r\n=\r\n0;36m\r\n"
              "1;37;44m\r\n0;37m\r\n");
    WriteArticle("A.TXT", "Z\xC3\xBCrich \xE2\x80\x93 derby\r\nBody\r\n", 2021, 12, 1, 9);
    WriteArticle("B.TXT", "\xC9\xCD\xBB Caf\x82\r\nBody\r\n", 2022, 11, 2, 10);
    WriteArticle("C.TXT", "Cup\r\n", 2022, 11, 2, 11);
    // Whatever a list tried to write, remove, lock or start would fail.
    for (const test::HostCall call :
         {test::HostCall::Write, test::HostCall::Truncate, test::HostCall::Unlink,
          test::HostCall::Rename, test::HostCall::ChangeMode, test::HostCall::Lock,
          test::HostCall::RunProgram}) {
      host_.AddFault({call, EROFS, "", 0, 0});
    }
  }
  void TearDown() override { CloseAllChannels(); }

  std::string List(std::vector<std::string> arguments, bool newestFirst, bool utf8Titles) {
    RunState state;
    state.Arguments = std::move(arguments);
    state.NewestFirst = newestFirst;
    return ListConference(state, utf8Titles);
  }

  test::ScopedTempDir dir_;
  test::FaultHost host_;
  test::ScopedHost installed_{host_};
};

TEST_F(ListingTest, ListsInTheRunsOrderAndTouchesNothing) {
  const std::set<std::string> before = Entries();
  const std::string names = "OUT\\SportsG.NWS\nOUT\\Sports.NWS\nOUT\\SportsC.NWS\n";
  // The date text first, December before November whatever the years.
  EXPECT_EQ(names +
                "12-01-2021  A.TXT         Z\xC3\xBCrich - derby\n"
                "11-02-2022  B.TXT         \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 Caf\xC3\xA9\n"
                "11-02-2022  C.TXT         Cup\n",
            List({"NEWS.CFG"}, false, true));
  EXPECT_EQ(names +
                "11-02-2022  C.TXT         Cup\n"
                "11-02-2022  B.TXT         \xC9\xCD\xBB Caf\x82\n"
                "12-01-2021  A.TXT         Z\x81rich - derby\n",
            List({"NEWS.CFG"}, true, false));
  EXPECT_TRUE(host_.Commands().empty());
  EXPECT_EQ(before, Entries());
}

TEST_F(ListingTest, FailsAsTheRunDoes) {
  const Failure missing = test::RaisedFailure([&] { List({"GONE.CFG"}, false, true); });
  EXPECT_EQ(53, missing.Code);
  EXPECT_EQ(200, missing.Line);
  CloseAllChannels();
  const Failure unnamed = test::RaisedFailure([&] { List({}, false, true); });
  EXPECT_EQ(5, unnamed.Code);
  EXPECT_EQ(200, unnamed.Line);
  CloseAllChannels();
  WriteFile("C.TXT", "   ");
  const Failure empty = test::RaisedFailure([&] { List({"NEWS.CFG"}, false, true); });
  EXPECT_EQ(62, empty.Code);
  EXPECT_EQ(5000, empty.Line);
}

}  // namespace
}  // namespace qp
