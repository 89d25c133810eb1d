#include "io/files/names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "io/base/failure.h"
#include "io/host/host.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::FailureCodeOf;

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
    EXPECT_EQ(c.code, test::FailureNumberOf([&] { ResolveName(c.name); }))
        << "name \"" << c.name << "\"";
  }
}

TEST_F(NamesTest, WildcardsOnlyInTheLastPartWhenAllowed) {
  EXPECT_EQ(std::nullopt, FailureCodeOf([] { ResolveName("*.TXT", true); }));
  EXPECT_EQ(std::nullopt, FailureCodeOf([] { ResolveName("SUB\\A?.*", true); }));
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { ResolveName("S*\\A.TXT", true); }));
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { ResolveName("A>B*", true); }));

  const ResolvedName pattern = ResolveName("news/*.txt", true);
  EXPECT_EQ("*.TXT", pattern.LastPart);
  EXPECT_FALSE(pattern.DirectoryFound);
}

TEST_F(NamesTest, NormalisedFullName) {
  const std::string cwd = CwdFullName();
  struct Case {
    std::string name;
    std::string full;
  };
  const Case cases[] = {
      {"sports.cfg", cwd + "\\SPORTS.CFG"},
      {"NAME.TXT    ", cwd + "\\NAME.TXT"},
      {"c:news.txt", cwd + "\\NEWS.TXT"},
      {"C:\\Bbs\\Conf\\a.nws", "C:\\BBS\\CONF\\A.NWS"},
      {"/bbs/conf/a.nws", "C:\\BBS\\CONF\\A.NWS"},
      {"C:/x/./y/../z.txt", "C:\\X\\Z.TXT"},
      {"sub\\..\\.\\file.txt", cwd + "\\FILE.TXT"},
      {"sub//file.txt", cwd + "\\SUB\\FILE.TXT"},
      // Long names stay whole: no 8.3 cut, several dots, a leading dot.
      {"a.very.long-article-name.text", cwd + "\\A.VERY.LONG-ARTICLE-NAME.TEXT"},
      {".hidden", cwd + "\\.HIDDEN"},
      {"caf\x82.txt", cwd + "\\CAF\x82.TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.full, ResolveName(c.name).FullName) << "name \"" << c.name << "\"";
  }
}

TEST_F(NamesTest, LengthLimitCountsTheNameAsWrittenNotTheDirectory) {
  // The scratch directory already makes the full name longer than 129.
  const std::string longest(129, 'N');
  const ResolvedName resolved = ResolveName(longest + "   ");
  EXPECT_EQ(longest, resolved.LastPart);
  EXPECT_GT(resolved.FullName.size(), 129u);
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([&] { ResolveName(longest + "N"); }));
}

TEST_F(NamesTest, NewFileGetsTheUpperCaseName) {
  const ResolvedName resolved = ResolveName("new.txt");
  EXPECT_TRUE(resolved.DirectoryFound);
  EXPECT_EQ(Cwd(), resolved.HostDirectory);
  EXPECT_EQ(Cwd() + "/NEW.TXT", resolved.HostPath);
  EXPECT_EQ("NEW.TXT", resolved.LastPart);
}

TEST_F(NamesTest, ExistingFileFoundWithoutRegardToCase) {
  test::WriteFile("sports.cfg", "x");
  EXPECT_EQ(Cwd() + "/sports.cfg", ResolveName("SPORTS.CFG").HostPath);
  EXPECT_EQ(Cwd() + "/sports.cfg", ResolveName("Sports.Cfg").HostPath);
}

TEST_F(NamesTest, ExactSpellingBeatsOtherCases) {
  test::WriteFile("news.txt", "1");
  test::WriteFile("NEWS.TXT", "2");
  test::WriteFile("News.txt", "3");
  EXPECT_EQ(Cwd() + "/NEWS.TXT", ResolveName("news.txt").HostPath);
}

TEST_F(NamesTest, FirstCaseMatchInByteOrder) {
  // Created in descending order, so directory order is unlikely to agree.
  test::WriteFile("news.txt", "1");
  test::WriteFile("nEws.txt", "2");
  test::WriteFile("News.txt", "3");
  EXPECT_EQ(Cwd() + "/News.txt", ResolveName("NEWS.TXT").HostPath);
}

TEST_F(NamesTest, LookUpsSeeEveryChangeToTheDirectory) {
  test::WriteFile("first.txt", "1");
  EXPECT_EQ(Cwd() + "/first.txt", ResolveName("FIRST.TXT").HostPath);
  test::WriteFile("second.txt", "2");
  EXPECT_EQ(Cwd() + "/second.txt", ResolveName("SECOND.TXT").HostPath);
  fs::remove("first.txt");
  test::WriteFile("First.TXT", "3");
  EXPECT_EQ(Cwd() + "/First.TXT", ResolveName("first.txt").HostPath);
  fs::remove("second.txt");
  EXPECT_EQ(Cwd() + "/SECOND.TXT", ResolveName("second.txt").HostPath);
}

TEST_F(NamesTest, UnchangedDirectoryIsNotListedAgain) {
  test::WriteFile("one.txt", "1");
  test::WriteFile("two.txt", "2");
  test::FaultHost host;
  test::ScopedHost installed(host);
  EXPECT_EQ(Cwd() + "/one.txt", ResolveName("ONE.TXT").HostPath);
  // From here on a listing fails: what is found comes from the first one.
  host.AddFault({test::HostCall::ListNames, EIO, "", 0, 0});
  EXPECT_EQ(Cwd() + "/two.txt", ResolveName("TWO.TXT").HostPath);
  EXPECT_EQ(Cwd() + "/one.txt", ResolveName("One.Txt").HostPath);
  // A change makes the next look-up list again, and that listing fails.
  test::WriteFile("three.txt", "3");
  EXPECT_EQ(Cwd() + "/TWO.TXT", ResolveName("two.txt").HostPath);
}

TEST_F(NamesTest, DirectoryPartsLookedUpByCase) {
  fs::create_directories("Bbs/Conf");
  test::WriteFile("Bbs/Conf/article.txt", "x");
  const ResolvedName resolved = ResolveName("BBS\\CONF\\ARTICLE.TXT");
  EXPECT_TRUE(resolved.DirectoryFound);
  EXPECT_EQ(Cwd() + "/Bbs/Conf", resolved.HostDirectory);
  EXPECT_EQ(Cwd() + "/Bbs/Conf/article.txt", resolved.HostPath);

  const std::string absolute = "C:" + Cwd() + "\\bbs/conf\\Article.TXT";
  EXPECT_EQ(Cwd() + "/Bbs/Conf/article.txt", ResolveName(absolute).HostPath);
}

TEST_F(NamesTest, MissingOrFileDirectoryPartIsNotFound) {
  test::WriteFile("plain.txt", "x");
  fs::create_directory("sub");
  for (const char* name : {"nodir\\a.txt", "sub\\nodir\\a.txt", "plain.txt\\a.txt"}) {
    const ResolvedName resolved = ResolveName(name);
    EXPECT_FALSE(resolved.DirectoryFound) << name;
    EXPECT_TRUE(resolved.HostDirectory.empty()) << name;
  }
  EXPECT_TRUE(ResolveName("sub\\a.txt").DirectoryFound);
}

TEST_F(NamesTest, FileNamesResolvedFromTheCurrentDirectory) {
  fs::create_directories("Bbs/Conf");
  test::WriteFile("Bbs/Conf/article.txt", "x");
  test::WriteFile("sports.cfg", "x");
  const std::string here = fs::current_path().filename().string();
  struct Case {
    std::string name;
    bool exact_last_part;
    std::string full;
    std::string directory;
    std::string path;
  };
  const Case cases[] = {
      {"new.txt", false, "C:NEW.TXT", ".", "NEW.TXT"},
      {"SPORTS.CFG", false, "C:SPORTS.CFG", ".", "sports.cfg"},
      {"SPORTS.CFG", true, "C:SPORTS.CFG", ".", "SPORTS.CFG"},
      {"bbs\\conf\\ARTICLE.TXT  ", false, "C:BBS\\CONF\\ARTICLE.TXT", "Bbs/Conf",
       "Bbs/Conf/article.txt"},
      {"c:bbs/./conf/../conf/Article.txt", true, "C:BBS\\CONF\\ARTICLE.TXT", "Bbs/Conf",
       "Bbs/Conf/ARTICLE.TXT"},
      {"bbs\\..", false, "C:", ".", "."},
      // Out of the current directory the name is resolved in full.
      {"..\\" + here + "\\Sports.cfg", false, CwdFullName() + "\\SPORTS.CFG", Cwd(),
       Cwd() + "/sports.cfg"},
      {"C:" + Cwd() + "\\sports.cfg", false, CwdFullName() + "\\SPORTS.CFG", Cwd(),
       Cwd() + "/sports.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.exact_last_part ? " (exact)" : ""));
    const ResolvedName resolved = ResolveFileName(c.name, c.exact_last_part);
    EXPECT_TRUE(resolved.DirectoryFound);
    EXPECT_EQ(c.full, resolved.FullName);
    EXPECT_EQ(c.directory, resolved.HostDirectory);
    EXPECT_EQ(c.path, resolved.HostPath);
    // The same name, with nothing looked up.
    EXPECT_EQ(c.full, NormalisedFileName(c.name));
  }
  EXPECT_FALSE(ResolveFileName("nodir\\a.txt").DirectoryFound);
  EXPECT_EQ("C:NODIR\\A.TXT", NormalisedFileName("nodir\\a.txt"));
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { ResolveFileName("a*.txt"); }));
  EXPECT_EQ(FailureCode::BadFileName, FailureCodeOf([] { NormalisedFileName("a*.txt"); }));
  EXPECT_EQ(FailureCode::DeviceUnavailable, FailureCodeOf([] { NormalisedFileName("D:a.txt"); }));
}

TEST_F(NamesTest, RemovedCurrentDirectoryFindsNoDirectory) {
  // Relative names must not fall back on the root: deleting "X.TXT" there
  // would reach "/X.TXT".
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(dir_.path() / "gone");
  ASSERT_EQ("", Cwd());
  for (const char* name : {"X.TXT", "SUB\\X.TXT", "..\\X.TXT", "*.TXT"}) {
    const ResolvedName resolved = ResolveName(name, true);
    EXPECT_FALSE(resolved.DirectoryFound) << name;
    EXPECT_TRUE(resolved.HostDirectory.empty()) << name;
  }
  EXPECT_FALSE(ResolveFileName("..\\X.TXT").DirectoryFound);
  EXPECT_EQ(ResolveFileName("..\\X.TXT").FullName, NormalisedFileName("..\\X.TXT"));
  // A name from the root needs no current directory.
  EXPECT_TRUE(ResolveName("C:\\").DirectoryFound);
  fs::current_path(dir_.path());
}

TEST_F(NamesTest, UnreadableDirectoryStillFindsTheExactName) {
  test::WriteFile("EXACT.TXT", "x");
  test::FaultHost host;
  test::ScopedHost scoped(host);
  host.AddFault({test::HostCall::ListNames, EACCES, "", 0, 0});
  EXPECT_EQ(Cwd() + "/EXACT.TXT", ResolveName("exact.txt").HostPath);
}

}  // namespace
}  // namespace qp
