/*
 * Pins the order in which articles are listed and the file identity kept with each listed name.
 * The tests give files chosen modification times, gather entries through a wildcard, order them in
 * the process or through a list builder, and compare the outcome with the bytes of QUILPOST.DAT.
 * The last test runs a caller's own search across the making of a list, to show that neither
 * disturbs the other.
 */
#include "articles/article_order.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "articles/article_list.h"
#include "articles/find.h"
#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "support/dated_articles.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Prints the entries into memory in the order given, so that an ordering made in the process can
// be compared byte for byte with a list file. No entries give an empty text.
std::string ListText(const std::vector<ArticleEntry>& entries) {
  PrintedText text;
  for (const ArticleEntry& entry : entries) PrintArticleListLine(text, entry);
  return text.Bytes;
}

class ArticleOrderTest : public test::SortFilterTest {};

TEST_F(ArticleOrderTest, TheDateTextOrderIsTheSortFiltersOwn) {
  // Equal dates, the same month and day in other years, and names of every
  // length: the filter's sorted list and the order in the process agree.
  test::WriteDatedArticle("A.TXT", 1992, 12, 30);
  test::WriteDatedArticle("LONGNAME.TXT", 2000, 1, 15);
  test::WriteDatedArticle("C.T", 2000, 6, 1, 8);
  test::WriteDatedArticle("D.TXT", 2000, 6, 1, 18);
  test::WriteDatedArticle("E.TXT", 1999, 6, 1);
  test::WriteDatedArticle("F.TX", 2023, 12, 30);
  // The extensions here are TXT, T and TX, so the wildcard has to admit one to three characters
  // after the dot to reach six entries.
  std::vector<ArticleEntry> entries = FindArticleEntries("*.T*");
  ASSERT_EQ(6u, entries.size());
  OrderByDateText(entries);
  BuildArticleList("*.T*");
  EXPECT_EQ(ReadFile("QUILPOST.DAT"), ListText(entries));
  // The text begins with the month, so the order is by month, day and then year, highest first:
  // 12-30-2023, 12-30-1992, the two of 06-01-2000, 06-01-1999, 01-15-2000. That puts A.TXT at
  // index 1 and E.TXT at index 4, though E.TXT is older than LONGNAME.TXT.
  EXPECT_EQ("12-30-1992", entries[1].Date);
  EXPECT_EQ("E.TXT", entries[4].Name);
}

TEST_F(ArticleOrderTest, NewestFirstByDateAndTimeAcrossYearsWithNoSortCommand) {
  test::WriteDatedArticle("A.TXT", 1992, 12, 30);
  test::WriteDatedArticle("B.TXT", 2000, 1, 15);
  test::WriteDatedArticle("C.TXT", 2000, 6, 1, 8, 15);
  // One minute after C.TXT on the same day. The printed dates are equal, so the time alone has to
  // decide between C, D and E.
  test::WriteDatedArticle("D.TXT", 2000, 6, 1, 8, 16);
  test::WriteDatedArticle("E.TXT", 2000, 6, 1, 7, 59);
  // A work list of an earlier run, in another letter case.
  WriteFile("quilpost.wrk", "stale");
  EXPECT_EQ(std::nullopt, test::FailureCodeOf([] { BuildArticleListNewestFirst("*.TXT"); }));
  EXPECT_EQ(std::vector<std::string>{}, host_.Commands());
  EXPECT_EQ(
      "\"D.TXT       \"\"06-01-2000\"\r\n"
      "\"C.TXT       \"\"06-01-2000\"\r\n"
      "\"E.TXT       \"\"06-01-2000\"\r\n"
      "\"B.TXT       \"\"01-15-2000\"\r\n"
      "\"A.TXT       \"\"12-30-1992\"\r\n",
      ReadFile("QUILPOST.DAT"));
  // Host names can differ in case alone, so removing one spelling would not prove that the other
  // is gone.
  EXPECT_FALSE(fs::exists("QUILPOST.WRK"));
  EXPECT_FALSE(fs::exists("quilpost.wrk"));
}

TEST_F(ArticleOrderTest, EqualTimesKeepTheirOrder) {
  // The third value is the time that is compared: 9 goes first, and the two entries with 5 stay in
  // input order, which needs a stable sort.
  std::vector<ArticleEntry> entries = {{"A.TXT", "01-01-2000", 5, {}},
                                       {"B.TXT", "01-01-2000", 9, {}},
                                       {"C.TXT", "01-01-2000", 5, {}}};
  OrderNewestFirst(entries);
  EXPECT_EQ("B.TXT", entries[0].Name);
  EXPECT_EQ("A.TXT", entries[1].Name);
  EXPECT_EQ("C.TXT", entries[2].Name);
}

TEST_F(ArticleOrderTest, NothingMatchingFailsWith99AtTheListsLabel) {
  // A file that the wildcard does not match, so the failure comes from the matching and not from
  // an empty directory.
  test::WriteDatedArticle("A.DOC", 2000, 1, 1);
  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one list.
  for (const auto build :
       {+[] { BuildArticleListNewestFirst("*.TXT"); }, +[] { FindArticleEntries("*.TXT"); }}) {
    const Failure failure = test::RaisedFailure(build);
    EXPECT_EQ(FailureCode::NoArticleFile, failure.Code);
    EXPECT_EQ(7000, failure.Line);
  }
  EXPECT_FALSE(fs::exists("QUILPOST.DAT"));
}

TEST_F(ArticleOrderTest, EachListedNameKeepsItsOwnFilesDeviceAndOtherSearchesGoOn) {
  // Links into /proc, which the process owns, put two of the files on a
  // device of their own; the host's byte order (B, C, a, d) is not the
  // listing's, so the listing is sorted with its devices.
  WriteFile("B.TXT", "b");
  WriteFile("C.TXT", "cc");
  fs::create_symlink("/proc/self/status", "a.txt");
  fs::create_symlink("/proc/self/stat", "d.txt");
  // With equal devices, a name paired with the wrong device would go unnoticed, so the test could
  // prove nothing.
  if (test::IdentityOf("B.TXT").Device == test::IdentityOf("a.txt").Device) {
    GTEST_SKIP() << "the scratch directory lies on the device of /proc";
  }
  // Another caller's search, halfway through while the list is made.
  FindRecord other(kFindRecordSize, ' ');
  SearchStatus status{-1};
  FindFirstEntry(other, "*.TXT", 0, status);
  ASSERT_EQ(SearchStatus::Found, status);
  ASSERT_EQ("A.TXT", EntryName(other));

  const std::vector<ArticleEntry> entries = FindArticleEntries("*.TXT");
  // Each listed name with the host path it must stand for. Pairing names with devices in host
  // order would give A.TXT the device of B.TXT.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"A.TXT", "a.txt"}, {"B.TXT", "B.TXT"}, {"C.TXT", "C.TXT"}, {"D.TXT", "d.txt"}};
  ASSERT_EQ(files.size(), entries.size());
  for (std::size_t at = 0; at < files.size(); ++at) {
    const auto& [name, path] = files[at];
    const FileIdentity file = test::IdentityOf(path);
    EXPECT_EQ(name, entries[at].Name);
    EXPECT_EQ(file.Device, entries[at].Identity.Device) << name;
    EXPECT_EQ(file.Inode, entries[at].Identity.Inode) << name;
    const std::optional<FileIdentity> listed = FindListedArticle(name);
    ASSERT_TRUE(listed) << name;
    EXPECT_EQ(file.Device, listed->Device) << name;
    EXPECT_EQ(file.Inode, listed->Inode) << name;
    EXPECT_EQ(file.Size, listed->Size) << name;
  }
  // Starts at 1 because the other search delivered A.TXT before the list was made.
  // LastFoundIdentity is read straight after each step, while the entry just delivered is still
  // the last one found.
  for (std::size_t at = 1; at < files.size(); ++at) {
    FindNextEntry(other, status);
    ASSERT_EQ(SearchStatus::Found, status);
    EXPECT_EQ(files[at].first, EntryName(other));
    EXPECT_EQ(test::IdentityOf(files[at].second).Device, LastFoundIdentity().Device);
  }
  FindNextEntry(other, status);
  EXPECT_EQ(SearchStatus::NoMore, status);
  EXPECT_EQ(0u, KeptSearchListings());
}

}  // namespace
}  // namespace qp
