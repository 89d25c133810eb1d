#include "sort/sort.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qp {
namespace {

// A work-list line: quoted name blank-filled to 12, quoted date, CR LF.
std::string ListLine(const std::string& name, const std::string& date) {
  return "\"" + name + std::string(12 - name.size(), ' ') + "\"\"" + date + "\"\r\n";
}

SortOptions Options(bool descending, std::size_t column) {
  SortOptions options;
  options.Descending = descending;
  options.StartColumn = column;
  return options;
}

TEST(SortLines, OrdersByKeyFromStartColumn) {
  struct Case {
    const char* Label;
    std::string Input;
    SortOptions Options;
    std::string Expected;
  };
  const Case cases[] = {
      {"ascending, whole line", "b\na\nc\n", Options(false, 1), "a\nb\nc\n"},
      {"descending", "b\na\nc\n", Options(true, 1), "c\nb\na\n"},
      {"a-z compare as A-Z, so input order stays", "b\nA\na\nB\n", Options(false, 1),
       "A\na\nb\nB\n"},
      {"descending keeps input order of equal keys", "x1\nX1\ny0\n", Options(true, 1),
       "y0\nx1\nX1\n"},
      {"key from column 3", "zzb\naaa\nyyc\n", Options(false, 3), "aaa\nzzb\nyyc\n"},
      {"line shorter than the column has an empty key", "abc\nab\nxyd\n", Options(false, 3),
       "ab\nabc\nxyd\n"},
      {"byte order is unsigned: 0x80 after z", "\x80\nz\n", Options(false, 1), "z\n\x80\n"},
      {"a folds to A (0x41), so it sorts before [ (0x5B)", "[\na\n", Options(false, 1), "a\n[\n"},
      {"line end is not part of the key", "ab\r\na\r\n", Options(false, 1), "a\r\nab\r\n"},
      {"CR alone does not end a line", "b\ra\na\n", Options(false, 1), "a\nb\ra\n"},
      {"empty lines sort first", "b\n\na\n", Options(false, 1), "\na\nb\n"},
      {"last line without end stays last unchanged", "a\nb", Options(false, 1), "a\nb"},
      {"last line without end moving up gets the file's CR LF", "b\r\na", Options(false, 1),
       "a\r\nb\r\n"},
      {"last line without end moving up gets LF", "b\na", Options(false, 1), "a\nb\n"},
      {"empty input", "", Options(true, 15), ""},
      {"NUL and Ctrl-Z are ordinary bytes", std::string("b\x1a\na\0x\n", 7), Options(false, 1),
       std::string("a\0x\nb\x1a\n", 7)},

      // Keys around and beyond their first 16 bytes.
      {"long keys differ after 16 bytes", "0123456789abcdefZ\n0123456789ABCDEFa\n",
       Options(false, 1), "0123456789ABCDEFa\n0123456789abcdefZ\n"},
      {"a key that is a prefix of another sorts first", "0123456789abcdefg\n0123456789abcdef\n",
       Options(false, 1), "0123456789abcdef\n0123456789abcdefg\n"},
      {"a NUL is no padding", std::string("ab\0\nab\n", 7), Options(false, 1),
       std::string("ab\nab\0\n", 7)},
      {"long keys equal but for letter case keep input order",
       "0123456789abcdefXY\n0123456789ABCDEFxy\n", Options(true, 1),
       "0123456789abcdefXY\n0123456789ABCDEFxy\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected, SortLines(c.Input, c.Options)) << c.Label;
  }
}

TEST(SortLines, DateListNewestFirstWithinYear) {
  // The work list's dates start in column 16 behind the quote of column 15.
  const std::string input = ListLine("OLD.TXT", "12-30-1992") + ListLine("JAN.TXT", "01-15-2000") +
                            ListLine("JUNE.TXT", "06-01-2000");
  const std::string expected = ListLine("OLD.TXT", "12-30-1992") +
                               ListLine("JUNE.TXT", "06-01-2000") +
                               ListLine("JAN.TXT", "01-15-2000");
  EXPECT_EQ(28u, ListLine("ABCDEFGH.TXT", "01-01-2000").size());
  EXPECT_EQ(expected, SortLines(input, Options(true, 15)));
}

TEST(ParseSortSwitches, AcceptsKnownSwitches) {
  struct Case {
    std::vector<std::string> Arguments;
    bool Descending;
    std::size_t Column;
  };
  const Case cases[] = {
      {{}, false, 1},        {{"/R"}, true, 1},          {{"/r"}, true, 1},
      {{"/+15"}, false, 15}, {{"/R", "/+15"}, true, 15}, {{"/+15", "/R"}, true, 15},
      {{"/R/+7"}, true, 7},
  };
  for (const Case& c : cases) {
    SortOptions options;
    std::string error;
    ASSERT_TRUE(ParseSortSwitches(c.Arguments, options, error)) << error;
    EXPECT_EQ(c.Descending, options.Descending) << c.Arguments.size();
    EXPECT_EQ(c.Column, options.StartColumn) << c.Arguments.size();
  }
}

TEST(ParseSortSwitches, RefusesEverythingElse) {
  struct Case {
    std::string Argument;
    std::string Error;
  };
  const Case cases[] = {
      {"/X", "Invalid parameter - /X"},
      {"/+0", "Invalid parameter - /+0"},
      {"/+", "Invalid parameter - /+"},
      {"/+1x", "Invalid parameter - /+1x"},
      {"/+-3", "Invalid parameter - /+-3"},
      {"/+99999999999999999999999", "Invalid parameter - /+99999999999999999999999"},
      {"/", "Invalid parameter - /"},
      {"/R/Q", "Invalid parameter - /Q"},
      {"FILE.TXT", "Invalid parameter - FILE.TXT"},
      {"-r", "Invalid parameter - -r"},
  };
  for (const Case& c : cases) {
    SortOptions options;
    std::string error;
    EXPECT_FALSE(ParseSortSwitches({c.Argument}, options, error)) << c.Argument;
    EXPECT_EQ(c.Error, error) << c.Argument;
  }
}

// The built filter itself, as the command interpreter runs it.
TEST(SortProgram, SortsStandardInputAndRefusesUnknownSwitch) {
  test::ScopedTempDir dir;
  const std::string filter = QUILLPOST_FILTER_DIR "/SORT";
  test::WriteFile("IN.TXT", "\"B\"\"01-01-2000\"\r\n\"A\"\"12-31-1999\"\r\n\"C\"\"01-01-2000\"");

  int status = std::system((filter + " /R /+4 < IN.TXT > OUT.TXT").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("\"A\"\"12-31-1999\"\r\n\"B\"\"01-01-2000\"\r\n\"C\"\"01-01-2000\"",
            test::ReadFile("OUT.TXT"));

  status = std::system((filter + " /Z < IN.TXT > OUT2.TXT 2> ERR.TXT").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(0, WEXITSTATUS(status));
  EXPECT_EQ("SORT: Invalid parameter - /Z\n", test::ReadFile("ERR.TXT"));
  EXPECT_EQ("", test::ReadFile("OUT2.TXT"));
}

}  // namespace
}  // namespace qp
