#include "io/files/names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "io/base/failure.h"
#include "io/files/lookup.h"
#include "io/host/host.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::FailureCodeOf;
using test::FailureNumberOf;

std::string Cwd() { return CurrentHost().CurrentDirectory(); }

// The current directory as a normalised name: "C:" and the path in capitals
// with backslashes.
std::string CwdFullName() {
  std::string text = "C:" + Cwd();
  for (char& c : text) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class NamesTest : public ::testing::Test {
 protected:
  test::ScopedTempDir dir_;
};

TEST_F(NamesTest, RefusedNames) {
  struct Case {
    std::string name;
    int code;
  };
  const Case cases[] = {
      {"", 52},
      {"    ", 52},
      {"A*B.TXT", 64},
      {"A?B.TXT", 64},
      {"A\"B", 64},
      {"A+B", 64},
      {"A,B", 64},
      {"A;B", 64},
      {"A<B", 64},
      {"A=B", 64},
      {"A>B", 64},
      {"A[B", 64},
      {"A]B", 64},
      {"A|B", 64},
      {std::string("A\x01"
                   "B"),
       64},
      {std::string("A\tB"), 64},
      {std::string("A\0B", 3), 64},
      {"AB:C", 64},
      {"C:A:B", 64},
      {"C:\\..", 64},
      {"\\X\\..\\..\\Y", 64},
      {"1:X", 64},
      {"D:X.TXT", 68},
      {"a:\\X.TXT", 68},
      {"Z:", 68},
      {std::string(130, 'A'), 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, FailureNumberOf([&] { ParseFileName(c.name); }))
        << "name \"" << c.name << "\"";
  }
}

TEST_F(NamesTest, WildcardsOnlyInTheLastPartWhenAllowed) {
  EXPECT_EQ(std::nullopt, FailureCodeOf([] { ParseFileName("*.TXT", true); }));
  EXPECT_EQ(std::nullopt, FailureCodeOf([] { ParseFileName("SUB\\A?.*", true); }));
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { ParseFileName("S*\\A.TXT", true); }));
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { ParseFileName("A>B*", true); }));
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { ParseFileName("A*.TXT"); }));

  const DosName pattern = ParseFileName("news/*.txt", true);
  ASSERT_EQ(2u, pattern.Parts.size());
  EXPECT_EQ("*.TXT", pattern.Parts.back().Text);
}

TEST_F(NamesTest, NormalisedFullName) {
  const std::string cwd = CwdFullName();
  const std::string here = fs::current_path().filename().string();
  struct Case {
    std::string name;
    std::string full;
    bool fromRoot;
  };
  // A name relative to the working directory stays relative; one that
  // climbs out of it is the working directory's path and the rest.
  const Case cases[] = {
      {"sports.cfg", "C:SPORTS.CFG", false},
      {"NAME.TXT    ", "C:NAME.TXT", false},
      {"c:news.txt", "C:NEWS.TXT", false},
      {"C:\\Bbs\\Conf\\a.nws", "C:\\BBS\\CONF\\A.NWS", true},
      {"/bbs/conf/a.nws", "C:\\BBS\\CONF\\A.NWS", true},
      {"C:/x/./y/../z.txt", "C:\\X\\Z.TXT", true},
      {"sub\\..\\.\\file.txt", "C:FILE.TXT", false},
      {"sub//file.txt", "C:SUB\\FILE.TXT", false},
      {"bbs\\..", "C:", false},
      {"..\\" + here + "\\Sports.cfg", cwd + "\\SPORTS.CFG", true},
      // Long names stay whole: no 8.3 cut, several dots, a leading dot.
      {"a.very.long-article-name.text", "C:A.VERY.LONG-ARTICLE-NAME.TEXT", false},
      {".hidden", "C:.HIDDEN", false},
      {"caf\x82.txt", "C:CAF\x82.TXT", false},
  };
  for (const Case& c : cases) {
    const DosName parsed = ParseFileName(c.name);
    EXPECT_EQ(c.full, parsed.FullName) << "name \"" << c.name << "\"";
    EXPECT_EQ(c.fromRoot, parsed.FromRoot) << "name \"" << c.name << "\"";
    EXPECT_EQ(c.full, NormalisedFileName(c.name)) << "name \"" << c.name << "\"";
  }
  // The working directory's parts are the host's spelling, taken as they are.
  const DosName climbed = ParseFileName("..\\" + here + "\\x");
  ASSERT_GE(climbed.Parts.size(), 2u);
  EXPECT_TRUE(climbed.Parts.front().Exact);
  EXPECT_FALSE(climbed.Parts.back().Exact);
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { ParseFileName("C:\\..\\X"); }));
}

TEST_F(NamesTest, LengthLimitCountsTheNameAsWrittenNotTheDirectory) {
  const std::string longest(129, 'N');
  const DosName parsed = ParseFileName(longest + "   ");
  ASSERT_EQ(1u, parsed.Parts.size());
  EXPECT_EQ(longest, parsed.Parts.back().Text);
  // Climbing out of the scratch directory makes the full name longer than 129.
  const std::string climbing = "..\\" + fs::current_path().filename().string() + "\\";
  EXPECT_GT(ParseFileName(climbing + std::string(129 - climbing.size(), 'N')).FullName.size(),
            129u);
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([&] { ParseFileName(longest + "N"); }));
}

// ------------------------------------------------------------ the look-up

// What the look-up of `name` found: its result, the inode of the directory
// its last part lies in, and that part as the host spells it.
struct Looked {
  int Result = 0;
  std::uint64_t DirectoryInode = 0;
  std::string Name;
};

Looked LookUp(std::string_view name, bool newName = false) {
  FoundName found;
  Looked looked;
  const DosName parsed = ParseFileName(name);
  looked.Result = newName ? LookUpNewName(parsed, found) : LookUpName(parsed, found);
  if (looked.Result != 0) return looked;
  MatchLastPart(found);
  HostFileInfo info;
  EXPECT_EQ(0, CurrentHost().StatAt(found.At, "", info, true));
  looked.DirectoryInode = info.Inode;
  looked.Name = found.Name;
  return looked;
}

std::uint64_t InodeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  return st.st_ino;
}

TEST_F(NamesTest, LastPartFoundWithoutRegardToCase) {
  test::WriteFile("sports.cfg", "x");
  test::WriteFile("news.txt", "1");
  test::WriteFile("NEWS.TXT", "2");
  test::WriteFile("News.txt", "3");
  // Made in descending order, so the order of the listing is unlikely to agree.
  test::WriteFile("mix.txt", "1");
  test::WriteFile("mIx.txt", "2");
  test::WriteFile("Mix.txt", "3");
  struct Case {
    const char* Name;
    const char* Found;
  };
  const Case cases[] = {
      {"SPORTS.CFG", "sports.cfg"}, {"Sports.Cfg", "sports.cfg"},
      {"news.txt", "NEWS.TXT"},  // the exact spelling of the name rules first
      {"MIX.TXT", "Mix.txt"},    // else the first in byte order
      {"new.txt", "NEW.TXT"},    // a new file gets the upper-case name
  };
  for (const Case& c : cases) {
    const Looked looked = LookUp(c.Name);
    EXPECT_EQ(0, looked.Result) << c.Name;
    EXPECT_EQ(InodeOf("."), looked.DirectoryInode) << c.Name;
    EXPECT_EQ(c.Found, looked.Name) << c.Name;
  }
  // A name the run makes itself is not matched.
  EXPECT_EQ("SPORTS.CFG", LookUp("sports.cfg", true).Name);
}

TEST_F(NamesTest, LookUpsSeeEveryChangeToTheDirectory) {
  test::WriteFile("first.txt", "1");
  EXPECT_EQ("first.txt", LookUp("FIRST.TXT").Name);
  test::WriteFile("second.txt", "2");
  EXPECT_EQ("second.txt", LookUp("SECOND.TXT").Name);
  fs::remove("first.txt");
  test::WriteFile("First.TXT", "3");
  EXPECT_EQ("First.TXT", LookUp("first.txt").Name);
  fs::remove("second.txt");
  EXPECT_EQ("SECOND.TXT", LookUp("second.txt").Name);
}

TEST_F(NamesTest, DirectoryPartsLookedUpByCase) {
  fs::create_directories("Bbs/Conf");
  test::WriteFile("Bbs/Conf/article.txt", "x");
  const std::string names[] = {"BBS\\CONF\\ARTICLE.TXT", "bbs/./conf/../conf/Article.txt",
                               "C:" + Cwd() + "\\bbs/conf\\Article.TXT"};
  for (const std::string& name : names) {
    const Looked looked = LookUp(name);
    EXPECT_EQ(0, looked.Result) << name;
    EXPECT_EQ(InodeOf("Bbs/Conf"), looked.DirectoryInode) << name;
    EXPECT_EQ("article.txt", looked.Name) << name;
  }
  EXPECT_EQ("ARTICLE.TXT", LookUp("bbs\\conf\\article.txt", true).Name);
}

TEST_F(NamesTest, MissingOrFileDirectoryPartIsNotFound) {
  test::WriteFile("plain.txt", "x");
  fs::create_directory("sub");
  EXPECT_EQ(-ENOENT, LookUp("nodir\\a.txt").Result);
  EXPECT_EQ(-ENOENT, LookUp("sub\\nodir\\a.txt").Result);
  EXPECT_EQ(-ENOTDIR, LookUp("plain.txt\\a.txt").Result);
  EXPECT_EQ(0, LookUp("sub\\a.txt").Result);
}

TEST_F(NamesTest, RemovedCurrentDirectoryFindsNothingAboveIt) {
  // A name that climbs out must not fall back on the root: deleting "X.TXT"
  // there would reach "/X.TXT".
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(dir_.path() / "gone");
  ASSERT_EQ("", Cwd());
  const DosName climbing = ParseFileName("..\\X.TXT");
  EXPECT_FALSE(climbing.Placed);
  EXPECT_EQ(climbing.FullName, NormalisedFileName("..\\X.TXT"));
  EXPECT_EQ(-ENOENT, LookUp("..\\X.TXT").Result);
  EXPECT_EQ(-ENOENT, LookUp("SUB\\X.TXT").Result);
  // A name from the root needs no current directory.
  EXPECT_EQ(0, LookUp("C:\\").Result);
  fs::current_path(dir_.path());
}

TEST_F(NamesTest, UnreadableDirectoryStillFindsTheExactName) {
  test::WriteFile("EXACT.TXT", "x");
  test::FaultHost host;
  test::ScopedHost scoped(host);
  host.AddFault({test::HostCall::ListNames, EACCES, "", 0, 0});
  EXPECT_EQ("EXACT.TXT", LookUp("exact.txt").Name);
}

TEST(LookUpInMemory, EachNameLookedUpAndEachDirectoryListedOnce) {
  test::MemoryHost host;
  test::ScopedHost installed(host);
  host.MakeDirectory("Sub");
  host.WriteFile("Sub/one.txt", "1");
  host.WriteFile("Sub/two.txt", "2");
  host.ClearCalls();
  // Each name in another letter case than the host's, its directory too.
  for (const char* name : {"SUB\\ONE.TXT", "SUB\\TWO.TXT", "sub\\One.Txt"}) {
    FoundName found;
    ASSERT_EQ(0, LookUpName(ParseFileName(name), found)) << name;
    OpenedFile opened;
    ASSERT_EQ(0, OpenFoundFile(found, O_RDONLY, opened)) << name;
    host.Close(opened.Fd);
  }
  // The working directory and Sub listed once each, for all three names,
  // and each file opened by its own spelling once per look-up.
  EXPECT_EQ(1, host.CountCalls("ListNamesAt", "/home/user"));
  EXPECT_EQ(1, host.CountCalls("ListNamesAt", "Sub"));
  EXPECT_EQ(2, host.CountCalls("OpenRegularAt", "Sub/one.txt"));
  EXPECT_EQ(1, host.CountCalls("OpenRegularAt", "Sub/two.txt"));
  // Nothing is reached by a path string.
  EXPECT_EQ(0, host.CountCalls("Open"));
  // A change of the directory makes the next look-up list it again.
  host.WriteFile("Sub/three.txt", "3");
  FoundName found;
  ASSERT_EQ(0, LookUpName(ParseFileName("SUB\\THREE.TXT"), found));
  EXPECT_TRUE(MatchLastPart(found));
  EXPECT_EQ("three.txt", found.Name);
  EXPECT_EQ(2, host.CountCalls("ListNamesAt", "Sub"));
}

}  // namespace
}  // namespace qp
