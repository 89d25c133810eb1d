#include "articles/article_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/channels.h"
#include "io/failure.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::FailureCodeOf;
using test::RaisedFailure;
using test::ReadFile;
using test::WriteFile;

// The filter runs by its own path, with the two options and nothing else.
const std::string SortCommand = std::string(QUILLPOST_FILTER_DIR) + "/SORT /R /+15";

// Writes an article file whose modification time is noon UTC of the date.
void WriteArticle(const fs::path& name, int year, int month, int day) {
  WriteFile(name, "Title\r\nText\r\n");
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = 12;
  const time_t seconds = timegm(&parts);
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, 0)) << name;
}

class ArticleListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetZoneOffset(0);
    // The build tree's SORT filter on PATH, wherever the test executable lies.
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (std::string(QUILLPOST_FILTER_DIR ":") + old_path_).c_str(), 1);
  }
  void TearDown() override {
    CloseAllChannels();
    setenv("PATH", old_path_.c_str(), 1);
  }

  std::string old_path_;
  test::ScopedTempDir dir_;
  test::FaultHost host_;
  test::ScopedHost installed_{host_};
};

TEST_F(ArticleListTest, DatesSortAsTextGreatestFirst) {
  WriteArticle("A.TXT", 1992, 12, 30);
  WriteArticle("B.TXT", 2000, 1, 15);
  WriteArticle("C.TXT", 2000, 6, 1);
  EXPECT_EQ(std::nullopt, FailureCodeOf([] { BuildArticleList("*.TXT"); }));
  EXPECT_EQ(std::vector<std::string>{SortCommand}, host_.Commands());
  EXPECT_EQ(
      "\"A.TXT       \"\"12-30-1992\"\r\n"
      "\"C.TXT       \"\"06-01-2000\"\r\n"
      "\"B.TXT       \"\"01-15-2000\"\r\n",
      ReadFile("QUILPOST.DAT"));
  EXPECT_FALSE(fs::exists("QUILPOST.WRK"));
}

TEST_F(ArticleListTest, OneFixedWidthLinePerListedFile) {
  WriteArticle("ABCDEFGH.TXT", 1995, 3, 3);
  WriteArticle("a.txt", 1995, 2, 2);
  WriteArticle("RO.TXT", 1995, 1, 1);
  fs::permissions("RO.TXT", fs::perms::owner_read);
  fs::create_directory("SUB.TXT");
  WriteArticle(".hidden.txt", 1995, 4, 4);
  WriteArticle("toolongname.txt", 1995, 5, 5);
  WriteArticle("A.DOC", 1995, 6, 6);

  ASSERT_EQ(std::nullopt, FailureCodeOf([] { BuildArticleList("*.txt"); }));
  const std::string listed = ReadFile("QUILPOST.DAT");
  EXPECT_EQ(
      "\"ABCDEFGH.TXT\"\"03-03-1995\"\r\n"
      "\"A.TXT       \"\"02-02-1995\"\r\n"
      "\"RO.TXT      \"\"01-01-1995\"\r\n",
      listed);

  // Read back as the run sequence reads it: the name with its blanks, the date.
  OpenChannel(4, "QUILPOST.DAT", ChannelMode::Input);
  EXPECT_EQ("ABCDEFGH.TXT", ReadField(4));
  EXPECT_EQ("03-03-1995", ReadField(4));
  EXPECT_EQ("A.TXT       ", ReadField(4));
  EXPECT_EQ("02-02-1995", ReadField(4));
  CloseChannels({4});
}

TEST_F(ArticleListTest, NothingMatchingFailsWith99) {
  WriteArticle("A.TXT", 1992, 12, 30);
  WriteFile("QUILPOST.DAT", "earlier run");
  for (const char* wildcard : {"*.DOC", "", "NOSUCH\\*.TXT", "*\\*.TXT"}) {
    const Failure failure = RaisedFailure([&] { BuildArticleList(wildcard); });
    EXPECT_EQ(99, failure.Code) << wildcard;
    EXPECT_EQ(7000, failure.Line) << wildcard;
    CloseAllChannels();
    EXPECT_EQ("", ReadFile("QUILPOST.WRK")) << wildcard;
    EXPECT_EQ("earlier run", ReadFile("QUILPOST.DAT")) << wildcard;
    fs::remove("QUILPOST.WRK");
  }
}

TEST_F(ArticleListTest, FailuresCarryTheLabelOfTheirStep) {
  struct Case {
    const char* What;
    int Files;
    test::HostFault Fault;
    int Code, Line;
    int WorkListBytes;  // what stays in the work list; -1 when nothing certain
  } cases[] = {
      // 19 lines pass the 512-byte buffer: the write happens while printing.
      {"disk full on a later line",
       30,
       {test::HostCall::Write, ENOSPC, "QUILPOST.WRK", 0, 0},
       61,
       7020,
       -1},
      {"disk full when closing",
       2,
       {test::HostCall::Write, ENOSPC, "QUILPOST.WRK", 0, 0},
       61,
       7030,
       -1},
      // The interpreter never ran: the complete work list stays behind.
      {"no memory for the interpreter",
       2,
       {test::HostCall::RunProgram, ENOMEM, "", 0, 0},
       7,
       7030,
       56},
  };
  for (const Case& c : cases) {
    test::ScopedTempDir dir;
    for (int i = 0; i < c.Files; ++i) WriteArticle("ART" + std::to_string(i) + ".TXT", 1999, 9, 9);
    host_.AddFault(c.Fault);
    const Failure failure = RaisedFailure([] { BuildArticleList("*.TXT"); });
    EXPECT_EQ(c.Code, failure.Code) << c.What;
    EXPECT_EQ(c.Line, failure.Line) << c.What;
    host_.ClearFaults();
    CloseAllChannels();
    // The sorted list is made for the command just before it runs, and is
    // never filled by a command that did not run.
    EXPECT_EQ(c.Line == 7030 && c.Code == 7, fs::exists("QUILPOST.DAT")) << c.What;
    if (fs::exists("QUILPOST.DAT")) {
      EXPECT_EQ(0u, fs::file_size("QUILPOST.DAT")) << c.What;
    }
    if (c.WorkListBytes >= 0) {
      EXPECT_EQ(c.WorkListBytes, fs::file_size("QUILPOST.WRK")) << c.What;
    }
  }

  test::ScopedTempDir dir;
  WriteArticle("A.TXT", 1992, 12, 30);
  fs::create_directory("QUILPOST.WRK");
  const Failure failure = RaisedFailure([] { BuildArticleList("*.TXT"); });
  EXPECT_EQ(75, failure.Code);
  EXPECT_EQ(7000, failure.Line);
}

}  // namespace
}  // namespace qp
