#include "io/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "listed.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

using test::FailureCodeOf;

namespace fs = std::filesystem;

void MakeReadOnly(const fs::path& name) {
  fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

void SetModified(const fs::path& name, std::int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                    {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, 0)) << name;
}

TEST(MatchesWildcard, DosRuleForNameAndExtension) {
  struct Case {
    const char* Name;
    const char* Pattern;
    bool Matches;
  };
  const Case cases[] = {
      {"ARTICLE.TXT", "*.TXT", true},
      {"article.txt", "*.TXT", true},
      {"ARTICLE.TXT", "*.txt", true},
      {"ARTICLE.DOC", "*.TXT", false},
      {"NEWS.TX", "*.TXT", false},
      {"NEWS.TXTX", "*.TXT", false},
      {"README", "*.*", true},
      {"README.TXT", "*.*", true},
      // A pattern without a dot has an empty extension part.
      {"README", "*", true},
      {"README.TXT", "*", false},
      {"README", "README", true},
      {"README.TXT", "README", false},
      {"README", "README.", true},
      {"A.TXT", "?.TXT", true},
      {"AB.TXT", "?.TXT", false},
      // `?` also stands for the padding behind a shorter name.
      {"A.TXT", "??.TXT", true},
      {"A.T", "A.T??", true},
      {"ABC.TXT", "A?C.TXT", true},
      {"ABD.TXT", "A?C.TXT", false},
      {"AC.TXT", "A?C.TXT", false},
      // `*` takes the rest of its part; what follows it there is not looked at.
      {"AXYZ.TXT", "A*Z.TXT", true},
      {"AXYQ.TXT", "A*Z.TXT", true},
      {"BXYZ.TXT", "A*Z.TXT", false},
      {"NEWS.TXT", "*.T*", true},
      {"NEWS.DOC", "*.T*", false},
      {"NEWS", "*.T*", false},
      {"NEWS", "*.?", true},
      // Long names: the extension is what follows the last dot.
      {"ANNOUNCEMENT.TXT", "*.TXT", true},
      {"ANNOUNCEMENT.TXT", "ANNOUNCE.TXT", false},
      {"archive.tar.gz", "*.GZ", true},
      {"archive.tar.gz", "ARCHIVE.TAR.*", true},
      {"archive.tar.gz", "ARCHIVE.*", false},
      // A wildcard's name part is cut to 8 characters, its extension to 3.
      {"MARATHON.TXT", "MARATHONX.TXTX", true},
      {"MARATHON.TXT", "marathon123456.txt", true},
      {"MARATHO.TXT", "MARATHONX.TXT", false},
      {"ABCDEFGH.TXT", "ABCDEFGH*.T", false},
      {"ABCDEFGH.T", "ABCDEFGH*.T", true},
      {"NEWS.TXT", "NEWS.TX?X", true},
      // Only a-z fold: code page 437 letters with accents keep their case.
      {"\x82.TXT", "\x90.TXT", false},
      {"\x82.TXT", "\x82.TXT", true},
      {"[.TXT", "{.TXT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Matches, MatchesWildcard(c.Name, c.Pattern)) << c.Name << " ~ " << c.Pattern;
  }
}

TEST(ListDirectoryEach, EntriesInByteOrderWithTheirFacts) {
  test::ScopedTempDir dir;
  test::WriteFile("b.txt", "12345");
  test::WriteFile("A.TXT", "");
  test::WriteFile("RO.TXT", "x");
  fs::create_directory("Sub");
  ASSERT_EQ(0, mkfifo("PIPE.TXT", 0644));  // not a file: left out
  SetModified("b.txt", 700000000);
  MakeReadOnly("RO.TXT");

  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(SearchStatus::Found, test::ListAll("", entries));
  ASSERT_EQ(4u, entries.size());
  EXPECT_EQ("A.TXT", entries[0].Name);
  EXPECT_EQ("RO.TXT", entries[1].Name);
  EXPECT_EQ("Sub", entries[2].Name);
  EXPECT_EQ("b.txt", entries[3].Name);
  EXPECT_FALSE(entries[0].IsDirectory);
  EXPECT_FALSE(entries[0].IsReadOnly);
  EXPECT_TRUE(entries[1].IsReadOnly);  // owner-write bit clear, also for root
  EXPECT_TRUE(entries[2].IsDirectory);
  EXPECT_EQ(5u, entries[3].Size);
  EXPECT_EQ(700000000, entries[3].ModifiedTime);
}

TEST(ListDirectoryEach, NamesOrderByTheirBytesWhereverTheyDiffer) {
  // Before, at and past their eighth byte, one the start of another, and
  // bytes above 127, which order after all the others.
  std::vector<std::string> names = {"ABCDEFGHb",
                                    "ABCDEFGHa",
                                    "ABCDEFGH",
                                    "ABCDEFG",
                                    "ABCDEFGHIJKLMNOP",
                                    "ABCDEFGHIJKLMNOA",
                                    "ABCDEFGI",
                                    "\xC3\xA9t\xC3\xA9",
                                    "ABCDEFG\xC3\xA9",
                                    "zz",
                                    "A",
                                    "ABCDEFGH~"};
  test::ScopedTempDir dir;
  for (const std::string& name : names) test::WriteFile(name, "");
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(SearchStatus::Found, test::ListAll("", entries));
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), entries.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], entries[i].Name) << i;
}

TEST(ListDirectoryEach, DirectoryLookedUpAsNamesAre) {
  test::ScopedTempDir dir;
  fs::create_directories("News/Old");
  test::WriteFile("News/Old/ONE.TXT", "1");
  const std::string absolute = "C:" + dir.path().string() + "/NEWS";
  const char* spellings[] = {"NEWS\\OLD",   "news/old",     "C:NEWS\\OLD",
                             "NEWS\\OLD\\", "NEWS\\.\\OLD", "NEWS\\OLD\\..\\OLD"};
  for (const char* spelling : spellings) {
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(SearchStatus::Found, test::ListAll(spelling, entries)) << spelling;
    ASSERT_EQ(1u, entries.size()) << spelling;
    EXPECT_EQ("ONE.TXT", entries[0].Name) << spelling;
  }
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(SearchStatus::Found, test::ListAll(absolute, entries)) << absolute;
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("Old", entries[0].Name);
}

TEST(ListDirectoryEach, StatusForWhatCannotBeListed) {
  test::ScopedTempDir dir;
  test::WriteFile("FILE.TXT", "x");
  struct Case {
    const char* Directory;
  };
  const Case cases[] = {{"MISSING"}, {"MISSING\\DEEPER"}, {"FILE.TXT"}, {"D:\\"}, {"BAD<NAME"}};
  for (const Case& c : cases) {
    std::vector<DirectoryEntry> entries(1);
    EXPECT_EQ(SearchStatus::NoPath, test::ListAll(c.Directory, entries)) << c.Directory;
    EXPECT_TRUE(entries.empty()) << c.Directory;
  }
}

TEST(ListDirectoryEach, HostErrorsWhileListing) {
  test::ScopedTempDir dir;
  test::WriteFile("GONE.TXT", "x");
  test::WriteFile("STAYS.TXT", "x");
  test::FaultHost host;
  test::ScopedHost scoped(host);
  std::vector<DirectoryEntry> entries;

  host.AddFault({test::HostCall::ListNames, EIO, "", 0, 1});
  EXPECT_EQ(SearchStatus::ReadFault, test::ListAll("", entries));

  host.AddFault({test::HostCall::Stat, EIO, "STAYS.TXT", 0, 1});
  EXPECT_EQ(SearchStatus::ReadFault, test::ListAll("", entries));
  EXPECT_TRUE(entries.empty());

  // A file deleted between the listing and its facts is simply not there,
  // and so is one whose facts the kernel refuses (a link that
  // fs.protected_symlinks keeps it from following) or a loop of links.
  for (const int error : {ENOENT, EACCES, ELOOP}) {
    host.AddFault({test::HostCall::Stat, error, "GONE.TXT", 0, 1});
    ASSERT_EQ(SearchStatus::Found, test::ListAll("", entries)) << error;
    ASSERT_EQ(1u, entries.size()) << error;
    EXPECT_EQ("STAYS.TXT", entries[0].Name) << error;
  }
}

TEST(ListDirectoryEach, SecondHardLinkOnlyWhereNoOneButItsOwnerWritesTheDirectory) {
  // In memory, so that the file of another user needs no root.
  test::MemoryHost host;
  test::ScopedHost installed(host);
  struct Case {
    const char* What;
    std::uint32_t DirectoryMode;
    bool AnothersFile;
    bool Listed;
    // LEAK.TXT a link, in a directory of the owner's alone, to the file in a
    // directory of DirectoryMode: where the second name can have been made.
    bool ThroughLink = false;
  };
  const Case cases[] = {
      {"the owner's own directory", 0755, false, true},
      {"its group may write the directory", 0775, false, false},
      {"others may write the directory", 0757, false, false},
      {"a sticky directory anyone writes", 01777, false, false},
      {"another user's file", 0755, true, false},
      {"a link to it in the owner's own directory", 0755, false, true, true},
      {"a link to it where its group may write", 0775, false, false, true},
      {"a link to it in a sticky directory anyone writes", 01777, false, false, true},
  };
  int made = 0;
  for (const Case& c : cases) {
    const std::string conf = "CONF" + std::to_string(++made);
    const std::string files = c.ThroughLink ? conf + "UP" : conf;
    host.MakeDirectory(conf);
    if (c.ThroughLink) host.MakeDirectory(files);
    host.WriteFile(conf + "/ONE.TXT", "one name\r\n");
    host.WriteFile(files + "/LEAK.TXT", "a second name of a file elsewhere\r\n");
    host.MakeHardLink(files + "/LEAK.TXT", "ELSEWHERE" + std::to_string(made));
    if (c.AnothersFile) host.SetOwner(files + "/LEAK.TXT", 65534, 65534);
    if (c.ThroughLink) host.MakeLink("../" + files + "/LEAK.TXT", conf + "/LEAK.TXT");
    host.SetMode(files, c.DirectoryMode);
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(SearchStatus::Found, test::ListAll(conf, entries, "*.TXT")) << c.What;
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : entries) names.push_back(entry.Name);
    const std::vector<std::string> listed = {"LEAK.TXT", "ONE.TXT"};
    const std::vector<std::string> passed_over = {"ONE.TXT"};
    EXPECT_EQ(c.Listed ? listed : passed_over, names) << c.What;
  }
}

}  // namespace
}  // namespace qp
