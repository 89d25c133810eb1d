/*
 * Exercises the DOS-style search calls: FindFirstEntry fills a fixed-size record with the first
 * match, FindNextEntry moves that record on, and the Entry accessors decode its bytes. A search
 * with entries to come keeps a listing in the library, counted by KeptSearchListings, so the
 * fixture drains what earlier tests left before a test starts. Most tests use files in a scratch
 * directory and a host that can inject faults and shift the time zone; the one on huge sizes uses
 * a host in memory.
 */
#include "articles/find.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/dated_articles.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

using test::UtcSeconds;

// Sets access and modification time to the same whole second. The assertion is fatal to this
// helper alone: after a failure the calling test is marked failed but runs on.
void SetModified(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

struct Found {
  std::string Name;
  int Attribute;
  bool operator==(const Found&) const = default;
};

// Lets a failed comparison print readable entries. The stream is put back to decimal because
// std::hex would otherwise stick to whatever is printed next.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.Name << "/0x" << std::hex << found.Attribute << std::dec;
}

// Every entry of one search, with the status that ended it.
std::vector<Found> Search(std::string_view wildcard, SearchAttributes mask,
                          SearchStatus* end = nullptr) {
  std::vector<Found> found;
  FindRecord record(kFindRecordSize, ' ');
  SearchStatus status{-1};
  FindFirstEntry(record, wildcard, mask, status);
  while (status == SearchStatus::Found) {
    // The entry is copied out before the next step, which overwrites the record.
    found.push_back({EntryName(record), EntryAttribute(record)});
    FindNextEntry(record, status);
  }
  // This is NoMore after at least one match, or the status of the first call when that call found
  // nothing.
  if (end != nullptr) *end = status;
  return found;
}

// Makes the first call alone and drops the record. When more than one entry matches, the search
// stays kept in the library and counts in KeptSearchListings until it is pushed out.
SearchStatus FirstStatus(std::string_view wildcard, SearchAttributes mask = 0) {
  FindRecord record(kFindRecordSize, ' ');
  SearchStatus status{-1};
  FindFirstEntry(record, wildcard, mask, status);
  return status;
}

// How many abandoned searches the library keeps at most.
constexpr std::size_t kKeptLimit = 16;

// Ends every search that earlier tests left behind: as many new searches
// push the old ones out, and are then run to their end.
void DrainKeptSearches() {
  // Two files are needed: a search whose last entry has been delivered is no longer kept, so with
  // a single match the new searches would push nothing out.
  WriteFile("DRAIN1.QPD", "");
  WriteFile("DRAIN2.QPD", "");
  std::vector<FindRecord> records(kKeptLimit, FindRecord(kFindRecordSize, ' '));
  SearchStatus status{-1};
  for (FindRecord& record : records) FindFirstEntry(record, "DRAIN?.QPD", 0, status);
  for (FindRecord& record : records) {
    // The status left from the loop above belongs to another record, so each search is stepped
    // once before its own status is tested.
    do FindNextEntry(record, status);
    while (status == SearchStatus::Found);
  }
  fs::remove("DRAIN1.QPD");
  fs::remove("DRAIN2.QPD");
}

// Searches in local time on UTC unless a test moves the zone.
class FindTest : public ::testing::Test {
 protected:
  // The members are built before this runs, so the scratch directory and the fault host are
  // already in place when the drain writes its files.
  void SetUp() override {
    host_.SetZoneOffset(0);
    DrainKeptSearches();
    ASSERT_EQ(0u, KeptSearchListings());
  }
  test::ScopedTempDir dir_;
  // Declared before installed_, so the host is built first and destroyed after the installation
  // that refers to it.
  test::FaultHost host_;
  test::ScopedHost installed_{host_};
};

TEST_F(FindTest, StatusesOfTheSearchCalls) {
  WriteFile("A.TXT", "a");
  WriteFile("B.TXT", "b");
  fs::create_directory("Sub");
  WriteFile("Sub/C.TXT", "c");

  // A wildcard ends at its first NUL: the second case is therefore as good as empty, and the third
  // acts as *.TXT. The lengths are spelled out because a plain literal would stop at the NUL. A
  // path that leads through a file, as in A.TXT\*.TXT, gives the same status as a missing
  // directory.
  struct Case {
    std::string Wildcard;
    SearchStatus First;
  } cases[] = {
      {"", SearchStatus::NoMatch},
      {std::string("\0*.TXT", 6), SearchStatus::NoMatch},
      {std::string("*.TXT\0.DOC", 10), SearchStatus::Found},
      {"*.DOC", SearchStatus::NoMatch},
      {"NOSUCH\\*.TXT", SearchStatus::NoPath},
      {"A.TXT\\*.TXT", SearchStatus::NoPath},
      {"*.TXT", SearchStatus::Found},
      {"sub\\*.txt", SearchStatus::Found},
      {"SUB/C.TXT", SearchStatus::Found},
      {"C:*.TXT", SearchStatus::Found},
  };
  // The searches left open are the three that match both A.TXT and B.TXT: the one cut at its NUL,
  // the plain *.TXT and the one with a drive letter. Those in Sub have a single match and end with
  // it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.First, FirstStatus(c.Wildcard)) << "wildcard \"" << c.Wildcard << "\"";
  }
  // Three of them were left with entries to come.
  EXPECT_EQ(3u, KeptSearchListings());
  DrainKeptSearches();

  SearchStatus end{-1};
  EXPECT_EQ((std::vector<Found>{{"A.TXT", 0x20}, {"B.TXT", 0x20}}), Search("*.TXT", 0, &end));
  EXPECT_EQ(SearchStatus::NoMore, end);
  EXPECT_EQ((std::vector<Found>{{"C.TXT", 0x20}}), Search("sub\\*.txt", 0, &end));
  EXPECT_EQ(SearchStatus::NoMore, end);
  EXPECT_EQ(0u, KeptSearchListings());
}

TEST_F(FindTest, EmptyWildcardDoesNotAskTheHost) {
  host_.AddFault({test::HostCall::ListNames, EIO, "", 0, 0});
  host_.AddFault({test::HostCall::Stat, EIO, "", 0, 0});
  EXPECT_EQ(SearchStatus::NoMatch, FirstStatus(""));
  // The counterpart to the line before: with the same faults in place, a wildcard that does reach
  // the host reports them.
  EXPECT_EQ(SearchStatus::ReadFault, FirstStatus("*.*"));
}

TEST_F(FindTest, WildcardIsCutAfter79Characters) {
  WriteFile("A.TXT", "a");
  // 74 characters of "./" parts and "*.TXT" make 79; what follows would name
  // a directory part that does not exist.
  std::string wildcard;
  for (int i = 0; i < 37; ++i) wildcard += "./";
  wildcard += "*.TXT";
  ASSERT_EQ(79u, wildcard.size());
  const std::string uncut = wildcard.substr(0, 78);
  // The text grows from 79 to 87 characters and is then padded to 100. Were it not cut, the search
  // would end in NoPath instead of listing A.TXT.
  wildcard += "/NOSUCH/";
  wildcard.resize(100, 'X');
  EXPECT_EQ((std::vector<Found>{{"A.TXT", 0x20}}), Search(wildcard, 0));
  // 78 characters cut off the extension's last letter: nothing matches.
  EXPECT_EQ(SearchStatus::NoMatch, FirstStatus(uncut));
}

TEST_F(FindTest, MaskAdmitsDirectoriesButNeverDotNames) {
  WriteFile("ORDINARY.TXT", "o");
  WriteFile("READONLY.TXT", "r");
  // Without write permission the file reports 0x21, the read-only bit 0x01 on top of the archive
  // bit 0x20.
  fs::permissions("READONLY.TXT", fs::perms::owner_read | fs::perms::group_read);
  // Hidden on the host; "HIDDEN.TXT" would open this other file, not them.
  WriteFile(".hidden.txt", "h");
  WriteFile(".HIDDEN.TXT", "h");
  WriteFile("hidden.txt", "visible");
  fs::create_directory("SUBDIR.TXT");
  fs::create_directory(".hdir.txt");

  const Found ordinary{"ORDINARY.TXT", 0x20};
  const Found read_only{"READONLY.TXT", 0x21};
  const Found visible{"HIDDEN.TXT", 0x20};
  const Found directory{"SUBDIR.TXT", 0x10};
  // The directory bit is the one that changes the outcome. The other bits neither narrow the list
  // to files that carry them nor bring in .hidden.txt or .hdir.txt.
  struct Case {
    SearchAttributes Mask;
    std::vector<Found> Expected;
  } cases[] = {
      {0, {visible, ordinary, read_only}},
      {AttributeReadOnly | AttributeArchive, {visible, ordinary, read_only}},
      {AttributeSystem, {visible, ordinary, read_only}},
      {AttributeVolume, {visible, ordinary, read_only}},
      {AttributeHidden, {visible, ordinary, read_only}},
      {AttributeDirectory, {visible, ordinary, read_only, directory}},
      {AttributeHidden | AttributeDirectory, {visible, ordinary, read_only, directory}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected, Search("*.TXT", c.Mask)) << "mask 0x" << std::hex << c.Mask;
  }
  // With the visible file gone, just the dot names are left, and even the hidden bit does not let
  // HIDDEN.TXT match them.
  fs::remove("hidden.txt");
  EXPECT_EQ(SearchStatus::NoMatch, FirstStatus("HIDDEN.TXT", AttributeHidden));
}

TEST_F(FindTest, NamesThatDifferInCaseOnlyListTheFileTheNameOpens) {
  // Sizes tell the files apart: the exact upper-case spelling wins, else the
  // first spelling in byte order; a directory under the name hides the file.
  WriteFile("case.txt", "1");
  WriteFile("CASE.TXT", "22");
  WriteFile("Case.txt", "333");
  WriteFile("dup.txt", "4444");
  WriteFile("Dup.txt", "55555");
  // The directory has the exact upper-case spelling, so dircase.txt is missing even from the list
  // made without the directory bit, where the directory itself is not shown either.
  fs::create_directory("DIRCASE.TXT");
  WriteFile("dircase.txt", "666666");

  struct Listed {
    std::string Name;
    std::uint32_t Size;
    int Attribute;
    bool operator==(const Listed&) const = default;
  };
  const auto list = [](SearchAttributes mask) {
    std::vector<Listed> listed;
    FindRecord record(kFindRecordSize, ' ');
    SearchStatus status{-1};
    FindFirstEntry(record, "*.TXT", mask, status);
    for (; status == SearchStatus::Found; FindNextEntry(record, status)) {
      listed.push_back({EntryName(record), EntrySize(record), EntryAttribute(record)});
    }
    return listed;
  };
  const Listed case_txt{"CASE.TXT", 2, 0x20};
  // Neither spelling is fully upper-case, so byte order decides: "D" (0x44) sorts before "d"
  // (0x64), which picks Dup.txt with its 5 bytes.
  const Listed dup_txt{"DUP.TXT", 5, 0x20};
  EXPECT_EQ((std::vector<Listed>{case_txt, dup_txt}), list(0));
  EXPECT_EQ((std::vector<Found>{{"CASE.TXT", 0x20}, {"DIRCASE.TXT", 0x10}, {"DUP.TXT", 0x20}}),
            Search("*.TXT", AttributeDirectory));
}

TEST_F(FindTest, OnlyShortNamesAreListedUpperCasedInByteOrder) {
  const char* listed[] = {"b.txt", "_.TXT", "Z.TXT",     "1.TXT",  "ABCDEFGH.TXT",
                          "noext", "x.t",   "Mixed.Txt", "a~!.txt"};
  // Each name breaks a rule for short names: more than eight characters before the dot or three
  // after it, a blank or tab, one of + ; = [ ] or a comma, a second dot, a dot at the end, a
  // backslash, or bytes outside ASCII.
  const char* not_listed[] = {"ABCDEFGHI.TXT", "LONG.TEXT", "A B.TXT",  "A+B.TXT",
                              "A;B.TXT",       "A=B.TXT",   "A[B].TXT", "A,B.TXT",
                              "TWO.DOTS.TXT",  "TRAIL.",    "a\\b.txt", "\xE9T\xE9.TXT",
                              "TAB\t.TXT"};
  for (const char* name : listed) WriteFile(name, "x");
  for (const char* name : not_listed) WriteFile(name, "x");

  // Sorted by the bytes of the upper-cased names: digits come before letters, "_" (0x5F) follows
  // "Z" (0x5A), and "~" (0x7E) puts A~!.TXT after ABCDEFGH.TXT. NOEXT shows that *.* also admits a
  // name without a dot.
  const std::vector<Found> expected = {{"1.TXT", 0x20}, {"ABCDEFGH.TXT", 0x20}, {"A~!.TXT", 0x20},
                                       {"B.TXT", 0x20}, {"MIXED.TXT", 0x20},    {"NOEXT", 0x20},
                                       {"X.T", 0x20},   {"Z.TXT", 0x20},        {"_.TXT", 0x20}};
  EXPECT_EQ(expected, Search("*.*", 0));
  EXPECT_EQ((std::vector<Found>{{"MIXED.TXT", 0x20}}), Search("m?XED.t*", 0));
}

TEST_F(FindTest, RecordLayoutAndUntouchedTail) {
  WriteFile("NEWS.TXT", std::string(1234, 'x'));
  SetModified("NEWS.TXT", UtcSeconds(1992, 5, 21, 15, 19, 31));

  FindRecord record(kFindRecordSize, ' ');
  // The entry fills offsets 21 to 42. Each byte behind it gets its own index as a mark, so a write
  // past the name field would show up in the comparison below.
  for (std::size_t i = 43; i < kFindRecordSize; ++i) record[i] = static_cast<char>(i);
  const FindRecord before = record;
  SearchStatus status{-1};
  FindFirstEntry(record, "news.*", 0, status);
  ASSERT_EQ(SearchStatus::Found, status);

  ASSERT_EQ(kFindRecordSize, record.size());
  EXPECT_EQ(before.substr(43), record.substr(43));
  // The words are stored low byte first. The time is 15 << 11 | 19 << 5 | 15 = 0x7A6F; seconds are
  // kept in units of two, so 31 becomes 15 and reads back as 30. The date is (1992 - 1980) << 9 |
  // 5 << 5 | 21 = 0x18B5.
  const std::string expected_entry =
      std::string("\x20", 1) +          // attribute: archive
      std::string("\x6F\x7A", 2) +      // time word: 15:19:30 -> 0x7A6F
      std::string("\xB5\x18", 2) +      // date word: 1992-05-21 -> 0x18B5
      std::string("\xD2\x04\0\0", 4) +  // size 1234
      std::string("NEWS.TXT\0", 9);
  EXPECT_EQ(expected_entry, record.substr(21, expected_entry.size()));
  EXPECT_EQ("NEWS.TXT", EntryName(record));
  EXPECT_EQ("05-21-1992", EntryDate(record));
  EXPECT_EQ("15:19:30", EntryTime(record));
  EXPECT_EQ(1234u, EntrySize(record));
  EXPECT_EQ(0x20, EntryAttribute(record));

  // After the end of the list the accessors still give the last entry.
  FindNextEntry(record, status);
  EXPECT_EQ(SearchStatus::NoMore, status);
  EXPECT_EQ("NEWS.TXT", EntryName(record));
  EXPECT_EQ("05-21-1992", EntryDate(record));
  FindNextEntry(record, status);
  EXPECT_EQ(SearchStatus::NoMore, status);
}

TEST_F(FindTest, DateAndTimeTextsOfHandMadeWords) {
  // The accessors decode the bits without checking them. A zero date gives month and day 00 in
  // 1980. All bits set give month 15, day 31 and year 1980 + 127 = 2107, and a time of 31:63:62,
  // since the 31 units of seconds are doubled.
  struct Case {
    std::uint16_t Date, Time;
    std::string DateText, TimeText;
  } cases[] = {
      {(12 << 9) | (5 << 5) | 21, (15 << 11) | (19 << 5) | 15, "05-21-1992", "15:19:30"},
      {0, 0, "00-00-1980", "00:00:00"},
      {0xFFFF, 0xFFFF, "15-31-2107", "31:63:62"},
      {(20 << 9) | (1 << 5) | 1, (23 << 11) | (59 << 5) | 29, "01-01-2000", "23:59:58"},
      {(120 << 9) | (10 << 5) | 9, (9 << 11) | (5 << 5) | 1, "10-09-2100", "09:05:02"},
  };
  for (const Case& c : cases) {
    FindRecord record(kFindRecordSize, ' ');
    record[22] = static_cast<char>(c.Time & 0xFF);
    record[23] = static_cast<char>(c.Time >> 8);
    record[24] = static_cast<char>(c.Date & 0xFF);
    record[25] = static_cast<char>(c.Date >> 8);
    EXPECT_EQ(c.DateText, EntryDate(record)) << "date word " << c.Date;
    EXPECT_EQ(c.TimeText, EntryTime(record)) << "time word " << c.Time;
  }

  FindRecord record(kFindRecordSize, ' ');
  // The attribute byte is read as signed, so 0x80 gives -128, while the four size bytes below are
  // read as unsigned.
  record[21] = static_cast<char>(0x80);
  record[26] = static_cast<char>(0xFF);
  record[27] = static_cast<char>(0xFF);
  record[28] = static_cast<char>(0xFF);
  record[29] = static_cast<char>(0xFF);
  // The longest short name, twelve characters, and its NUL fill the 13 bytes of the name field
  // exactly.
  record.replace(30, 13, std::string("ABCDEFGH.TXT\0", 13));
  EXPECT_EQ(-128, EntryAttribute(record));
  EXPECT_EQ(4294967295u, EntrySize(record));
  EXPECT_EQ("ABCDEFGH.TXT", EntryName(record));
}

TEST_F(FindTest, ModificationTimeInLocalTimeClamped) {
  // The limits apply to local time, after the zone shift. 23:00 UTC on the last day of 1979 is
  // 01:00 in 1980 two hours east, and 01:00 UTC on the first day of 2108 is 23:00 in 2107 two
  // hours west, so both pass unclamped. Times outside the range become its first or last moment,
  // the last being 23:59:58 because of the two-second units.
  struct Case {
    int ZoneHours;  // east of UTC
    std::int64_t Modified;
    std::string Date, Time;
  } cases[] = {
      {0, UtcSeconds(1992, 12, 30, 8, 7, 6), "12-30-1992", "08:07:06"},
      {2, UtcSeconds(1992, 5, 21, 23, 0, 0), "05-22-1992", "01:00:00"},
      {-5, UtcSeconds(2000, 1, 1, 3, 0, 0), "12-31-1999", "22:00:00"},
      {0, 0, "01-01-1980", "00:00:00"},
      {0, UtcSeconds(1979, 12, 31, 23, 59, 59), "01-01-1980", "00:00:00"},
      {0, UtcSeconds(1980, 1, 1, 0, 0, 1), "01-01-1980", "00:00:00"},
      {2, UtcSeconds(1979, 12, 31, 23, 0, 0), "01-01-1980", "01:00:00"},
      {0, UtcSeconds(2107, 12, 31, 23, 59, 59), "12-31-2107", "23:59:58"},
      {0, UtcSeconds(2200, 6, 1), "12-31-2107", "23:59:58"},
      {-2, UtcSeconds(2108, 1, 1, 1, 0, 0), "12-31-2107", "23:00:00"},
  };
  WriteFile("A.TXT", "a");
  for (const Case& c : cases) {
    host_.SetZoneOffset(c.ZoneHours * 3600);
    SetModified("A.TXT", c.Modified);
    FindRecord record(kFindRecordSize, ' ');
    SearchStatus status{-1};
    FindFirstEntry(record, "A.TXT", 0, status);
    ASSERT_EQ(SearchStatus::Found, status);
    EXPECT_EQ(c.Date, EntryDate(record)) << c.ZoneHours << " " << c.Modified;
    EXPECT_EQ(c.Time, EntryTime(record)) << c.ZoneHours << " " << c.Modified;
  }
}

// In memory, where a file of gigabytes is a hole that costs nothing.
TEST(FindInMemory, SizeAbove4GiBIsReportedAsTheLargestWord) {
  test::MemoryHost host;
  test::ScopedHost installed(host);
  // This test does not use the fixture, so it has to drain the kept searches itself.
  DrainKeptSearches();
  // 0xFFFFFFFF is the largest size that fits the field and is reported as it is. Cut to 32 bits,
  // 0x100000005 would read as 5 bytes, so it has to be capped instead.
  for (const auto& [name, size] :
       {std::pair{"SMALL.DAT", 0xFFFFFFFFL}, {"BIG.DAT", 0x100000005L}}) {
    const int fd = host.OpenAt(kAtWorkingDirectory, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, host.Truncate(fd, size));
    host.Close(fd);
  }

  FindRecord record(kFindRecordSize, ' ');
  SearchStatus status{-1};
  FindFirstEntry(record, "*.DAT", 0, status);
  ASSERT_EQ(SearchStatus::Found, status);
  EXPECT_EQ("BIG.DAT", EntryName(record));
  EXPECT_EQ(4294967295u, EntrySize(record));
  FindNextEntry(record, status);
  ASSERT_EQ(SearchStatus::Found, status);
  EXPECT_EQ("SMALL.DAT", EntryName(record));
  EXPECT_EQ(4294967295u, EntrySize(record));
  DrainKeptSearches();
}

TEST_F(FindTest, HostErrorWhileListingIsAReadFault) {
  WriteFile("A.TXT", "a");
  WriteFile("B.TXT", "b");
  host_.AddFault({test::HostCall::ListNames, EIO, "", 0, 1});
  EXPECT_EQ(SearchStatus::ReadFault, FirstStatus("*.TXT"));
  // The first call already fails, although A.TXT comes before B.TXT in the list: the files are
  // examined before any entry is delivered.
  host_.AddFault({test::HostCall::Stat, EIO, "B.TXT", 0, 1});
  EXPECT_EQ(SearchStatus::ReadFault, FirstStatus("*.TXT"));
  EXPECT_EQ(0u, KeptSearchListings());
  // The faults are used up by now, so the same search works again and a failed one leaves nothing
  // behind that hinders it.
  EXPECT_EQ((std::vector<Found>{{"A.TXT", 0x20}, {"B.TXT", 0x20}}), Search("*.TXT", 0));
}

TEST_F(FindTest, SearchesAreIndependentAndAbandonedOnesAreNotKept) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "X.DOC", "Y.DOC"}) WriteFile(name, "x");

  FindRecord texts(kFindRecordSize, ' ');
  FindRecord docs(kFindRecordSize, ' ');
  SearchStatus status{-1};
  FindFirstEntry(texts, "*.TXT", 0, status);
  ASSERT_EQ(SearchStatus::Found, status);
  FindFirstEntry(docs, "*.DOC", 0, status);
  ASSERT_EQ(SearchStatus::Found, status);
  // The steps alternate between the two records, so a position shared by the searches would
  // deliver a wrong name here.
  FindNextEntry(texts, status);
  EXPECT_EQ(SearchStatus::Found, status);
  EXPECT_EQ("B.TXT", EntryName(texts));
  FindNextEntry(docs, status);
  EXPECT_EQ(SearchStatus::Found, status);
  EXPECT_EQ("Y.DOC", EntryName(docs));
  // The last entry was delivered: the docs search keeps nothing any more.
  EXPECT_EQ(1u, KeptSearchListings());

  // A new search on the same record starts afresh and gives up the old one.
  for (int i = 0; i < 5; ++i) {
    FindFirstEntry(texts, "*.TXT", 0, status);
    ASSERT_EQ(SearchStatus::Found, status);
    EXPECT_EQ("A.TXT", EntryName(texts));
  }
  EXPECT_EQ(1u, KeptSearchListings());

  // Searches abandoned on records of their own are bounded; the oldest ends.
  for (int i = 0; i < 1000; ++i) {
    // A fresh record each time, so no search replaces another. Five files match *.*, which leaves
    // each search with entries to come when its record goes away.
    FindRecord abandoned(kFindRecordSize, ' ');
    FindFirstEntry(abandoned, "*.*", 0, status);
    ASSERT_EQ(SearchStatus::Found, status);
  }
  EXPECT_EQ(kKeptLimit, KeptSearchListings());
  // The texts search was older than the thousand and has been pushed out, so it ends although
  // B.TXT and C.TXT were still to come. Its record keeps the entry it last held.
  FindNextEntry(texts, status);
  EXPECT_EQ(SearchStatus::NoMore, status);
  EXPECT_EQ("A.TXT", EntryName(texts));

  // A record that never held a search, or a short one, ends at once.
  FindRecord blank(kFindRecordSize, ' ');
  FindNextEntry(blank, status);
  EXPECT_EQ(SearchStatus::NoMore, status);
  // An empty record holds no search to continue. FindFirstEntry accepts it all the same and brings
  // it to the full size before the entry is read from it.
  FindRecord short_record;
  FindNextEntry(short_record, status);
  EXPECT_EQ(SearchStatus::NoMore, status);
  FindFirstEntry(short_record, "A.TXT", 0, status);
  EXPECT_EQ(SearchStatus::Found, status);
  EXPECT_EQ(kFindRecordSize, short_record.size());
  EXPECT_EQ("A.TXT", EntryName(short_record));
}

}  // namespace
}  // namespace qp
