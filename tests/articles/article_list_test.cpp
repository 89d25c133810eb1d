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

#include "articles/article_order.h"
#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "support/dated_articles.h"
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

class ArticleListTest : public test::SortFilterTest {};

TEST_F(ArticleListTest, DatesSortAsTextGreatestFirst) {
  test::WriteDatedArticle("A.TXT", 1992, 12, 30);
  test::WriteDatedArticle("B.TXT", 2000, 1, 15);
  test::WriteDatedArticle("C.TXT", 2000, 6, 1);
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
  test::WriteDatedArticle("ABCDEFGH.TXT", 1995, 3, 3);
  test::WriteDatedArticle("a.txt", 1995, 2, 2);
  test::WriteDatedArticle("RO.TXT", 1995, 1, 1);
  fs::permissions("RO.TXT", fs::perms::owner_read);
  fs::create_directory("SUB.TXT");
  test::WriteDatedArticle(".hidden.txt", 1995, 4, 4);
  test::WriteDatedArticle("toolongname.txt", 1995, 5, 5);
  test::WriteDatedArticle("A.DOC", 1995, 6, 6);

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
  test::WriteDatedArticle("A.TXT", 1992, 12, 30);
  WriteFile("QUILPOST.DAT", "earlier run");
  for (const char* wildcard : {"*.DOC", "", "NOSUCH\\*.TXT", "*\\*.TXT"}) {
    const Failure failure = RaisedFailure([&] { BuildArticleList(wildcard); });
    EXPECT_EQ(FailureCode::NoArticleFile, failure.Code) << wildcard;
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
    for (int i = 0; i < c.Files; ++i)
      test::WriteDatedArticle("ART" + std::to_string(i) + ".TXT", 1999, 9, 9);
    host_.AddFault(c.Fault);
    const Failure failure = RaisedFailure([] { BuildArticleList("*.TXT"); });
    EXPECT_EQ(c.Code, FailureNumber(failure.Code)) << c.What;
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
  test::WriteDatedArticle("A.TXT", 1992, 12, 30);
  fs::create_directory("QUILPOST.WRK");
  const Failure failure = RaisedFailure([] { BuildArticleList("*.TXT"); });
  EXPECT_EQ(FailureCode::PathFileAccessError, failure.Code);
  EXPECT_EQ(7000, failure.Line);
}

// Races: another user who can write the directory swaps a name between two
// of the run's calls. The hook runs before each host call.

TEST_F(ArticleListTest, SortedListSwappedForALinkBeforeTheFilterRunsWritesNothingThroughIt) {
  test::WriteDatedArticle("A.TXT", 1999, 1, 1);
  test::WriteDatedArticle("B.TXT", 2000, 1, 1);
  WriteFile("VICTIM", "root's own\n");
  host_.SetBeforeCall([](test::HostCall call, const std::string&) {
    if (call != test::HostCall::RunProgram) return;
    fs::rename("QUILPOST.DAT", "MOVED.DAT");
    fs::create_symlink("VICTIM", "QUILPOST.DAT");
  });
  EXPECT_EQ(std::nullopt, FailureCodeOf([] { BuildArticleList("*.TXT"); }));
  host_.SetBeforeCall(nullptr);
  EXPECT_EQ("root's own\n", ReadFile("VICTIM"));
  // The filter wrote into the file the run made, wherever its name went.
  EXPECT_EQ("\"B.TXT       \"\"01-01-2000\"\r\n\"A.TXT       \"\"01-01-1999\"\r\n",
            ReadFile("MOVED.DAT"));
  // The list is read back through the run's own descriptor, not the name.
  OpenOwnChannel(4, "QUILPOST.DAT");
  EXPECT_EQ("B.TXT       ", ReadField(4));
  CloseAllChannels();
  // The name holds another's link now: it is left alone.
  DeleteOwnFile("QUILPOST.DAT");
  EXPECT_TRUE(fs::is_symlink("QUILPOST.DAT"));
}

TEST_F(ArticleListTest, WorkListSwappedAfterItWasWrittenIsNotSorted) {
  test::WriteDatedArticle("A.TXT", 1999, 1, 1);
  WriteFile("PLANTED", "\"/etc/shadow\"\"12-31-2099\"\r\n");
  int opens = 0;
  host_.SetBeforeCall([&opens](test::HostCall call, const std::string& path) {
    // The first open makes the work list; the second is the filter's input.
    if (call == test::HostCall::Open && path.find("QUILPOST.WRK") != std::string::npos &&
        ++opens == 2) {
      fs::rename("PLANTED", "QUILPOST.WRK");
    }
  });
  const Failure failure = RaisedFailure([] { BuildArticleList("*.TXT"); });
  host_.SetBeforeCall(nullptr);
  EXPECT_EQ(FailureCode::FileNotFound, failure.Code);
  EXPECT_EQ(7030, failure.Line);
  EXPECT_TRUE(host_.Commands().empty());
}

TEST_F(ArticleListTest, OnlyListedNamesAreKnownWithWhatTheListingSaw) {
  test::WriteDatedArticle("A.TXT", 1999, 1, 1);
  test::WriteDatedArticle("B.TXT", 2000, 1, 1);
  ASSERT_EQ(std::nullopt, FailureCodeOf([] { BuildArticleList("*.TXT"); }));
  const std::optional<FileIdentity> a = FindListedArticle("A.TXT       ");
  ASSERT_TRUE(a);
  EXPECT_EQ(test::IdentityOf("A.TXT").Inode, a->Inode);
  EXPECT_EQ(13u, a->Size);
  for (const char* foreign : {"C:\\ETC\\SHADOW", "/etc/shadow", "a.txt", "QUILPOST.DAT", ""}) {
    EXPECT_FALSE(FindListedArticle(foreign)) << foreign;
  }
}

TEST_F(ArticleListTest, EachOfManyListedNamesIsFoundAsItsOwnFile) {
  // Enough names that many share a first slot of the look-up and its runs
  // wrap past its end.
  std::vector<std::string> names;
  for (int n = 0; n < 300; ++n) {
    names.push_back("N" + std::to_string(n * 7919 % 100000) + ".TXT");
    test::WriteDatedArticle(names.back().c_str(), 1990 + n % 30, 1 + n % 12, 1 + n % 28);
  }
  ASSERT_EQ(std::nullopt, FailureCodeOf([] { BuildArticleList("*.TXT"); }));
  for (const std::string& name : names) {
    const std::optional<FileIdentity> found = FindListedArticle(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(test::IdentityOf(name.c_str()).Inode, found->Inode) << name;
  }
  for (const char* absent : {"N1.TXT", "N7919.TXT ", "N7919", "M7919.TXT"}) {
    EXPECT_EQ(std::string(absent) == "N7919.TXT ", FindListedArticle(absent).has_value()) << absent;
  }
}

TEST_F(ArticleListTest, NoDescriptorLeftToListWithIsNoEmptyListing) {
  // The articles in a directory of their own, so that the listing that
  // fails is the search's, not the one that makes the work list's name.
  fs::create_directory("ART");
  test::WriteDatedArticle("ART/A.TXT", 1999, 1, 1);
  host_.AddFault({test::HostCall::ListNames, EMFILE, "ART", 0, 1});
  const Failure failure = RaisedFailure([] { BuildArticleList("ART\\*.TXT"); });
  EXPECT_EQ(FailureCode::TooManyFiles, failure.Code);
  EXPECT_EQ(7000, failure.Line);
  EXPECT_EQ(": ART\\*.TXT", FileFailureDetail(failure));
}

}  // namespace
}  // namespace qp
