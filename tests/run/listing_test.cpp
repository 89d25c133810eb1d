/*
 * Checks that listing a conference gives the output file names, then a line for each article with
 * its date, name, charset and title, and leaves the directory as it was. The fixture writes a
 * configuration and three dated articles into a temporary directory and puts a fault-giving host
 * in front of the system. Tests then take the text from ListConference, or the output, error line
 * and status from ShowConferenceList. Channels are state outside the fixture, so they are closed
 * after each test and between calls that fail.
 */
#include "run/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/text/charset.h"
#include "io/text/cp437.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::WriteFile;

// The time is set after the write, because writing would move it. The parts are taken as UTC:
// 2021, 12, 1, 9 gives tm_year 121 and tm_mon 11. A failed ASSERT returns from this helper only,
// and the calling test goes on.
void WriteArticle(const fs::path& name, const std::string& bytes, int year, int month, int day,
                  int hour) {
  WriteFile(name, bytes);
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  const time_t seconds = timegm(&parts);
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, 0)) << name;
}

// A set, so that the order in which the directory is read does not matter when two calls are
// compared. It holds names only, not contents or times.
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
    // Matches the UTC times WriteArticle sets, so the dates expected below do not depend on the
    // zone of the machine.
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
      // EROFS is what a read-only file system answers. Tests that need standard output to work, or
      // to fail in their own way, call ClearFaults first.
      host_.AddFault({call, EROFS, "", 0, 0});
    }
  }
  // Runs before the members are destroyed, so the channels are closed while the directory and the
  // installed host still exist.
  void TearDown() override { CloseAllChannels(); }

  // Each call gets a fresh RunState, so no setting carries over from one list to the next. Charset
  // keeps its default, which leaves each article to be recognised by its bytes.
  std::string List(std::vector<std::string> arguments, bool newestFirst, bool utf8Titles) {
    RunState state;
    state.Arguments = std::move(arguments);
    state.NewestFirst = newestFirst;
    return ListConference(state, utf8Titles);
  }

  test::ScopedTempDir dir_;
  test::FaultHost host_;
  // Declared after host_, which it refers to: members are destroyed in reverse order, so the host
  // is uninstalled before it goes.
  test::ScopedHost installed_{host_};
};

// The second list is the exact reverse of the first, B and C of the same day included. The en dash
// in A becomes a plain hyphen even in UTF-8, and outside UTF-8 a character without an ASCII form
// becomes one question mark, so the two bytes of the u umlaut give one, not two. C is pure ASCII
// and is reported as cp437.
TEST_F(ListingTest, ListsInTheRunsOrderAndTouchesNothing) {
  const std::set<std::string> before = Entries();
  // The configuration's third line, then its second, then the ending of each file.
  const std::string names = "OUT\\SportsG.NWS\nOUT\\Sports.NWS\nOUT\\SportsC.NWS\n";
  // The date text first, December before November whatever the years.
  EXPECT_EQ(
      names +
          "12-01-2021  A.TXT         utf-8   Z\xC3\xBCrich - derby\n"
          "11-02-2022  B.TXT         cp437   \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 Caf\xC3\xA9\n"
          "11-02-2022  C.TXT         cp437   Cup\n",
      List({"NEWS.CFG"}, false, true));
  // Outside UTF-8, ASCII: never a code page 437 byte.
  EXPECT_EQ(names +
                "11-02-2022  C.TXT         cp437   Cup\n"
                "11-02-2022  B.TXT         cp437   ??? Caf?\n"
                "12-01-2021  A.TXT         utf-8   Z?rich - derby\n",
            List({"NEWS.CFG"}, true, false));
  EXPECT_TRUE(host_.Commands().empty());
  EXPECT_EQ(before, Entries());
}

TEST_F(ListingTest, TheCharsetIsTheOneEachArticleWasReadIn) {
  struct Case {
    InputCharset Setting;
    std::string Lines;
  };
  const Case cases[] = {
      {InputCharset::Cp437,
       // The UTF-8 bytes as code page 437 would show them.
       "12-01-2021  A.TXT         cp437   Z\xE2\x94\x9C\xE2\x95\x9Drich \xCE\x93\xC3\x87\xC3\xB4 "
       "derby\n"},
      // Each byte that begins no sequence read as Windows-1252: C9 the E
      // acute, 82 a low quote; CD BB is U+037B, which has no substitute.
      {InputCharset::Utf8, "11-02-2022  B.TXT         utf-8   \xC3\x89? Caf'\n"},
      {InputCharset::Cp1252, "11-02-2022  B.TXT         cp1252  \xC3\x89I\xC2\xBB Caf'\n"},
  };
  for (const Case& c : cases) {
    RunState state;
    state.Arguments = {"NEWS.CFG"};
    state.Charset = c.Setting;
    const std::string list = ListConference(state, true);
    // Looks for the one line that matters; the whole list is printed if it is not there.
    EXPECT_NE(std::string::npos, list.find(c.Lines)) << list;
  }
}

// Goes through all 256 byte values, so that no range is left to a sample. Controls become a
// question mark in both modes, printable ASCII stays as it is, and the upper half depends on the
// mode.
TEST(ShownText, NoByteReachesTheTerminalAsAControl) {
  for (int value = 0; value < 256; ++value) {
    const std::string byte(1, static_cast<char>(value));
    const std::string ascii = ShownText(byte, false);
    const std::string utf8 = ShownText(byte, true);
    if (value < 32 || value == 127) {
      EXPECT_EQ("?", ascii) << value;
      EXPECT_EQ("?", utf8) << value;
    } else if (value < 128) {
      EXPECT_EQ(byte, ascii) << value;
      EXPECT_EQ(byte, utf8) << value;
    } else {
      EXPECT_EQ("?", ascii) << value;
      // Its own character, which is neither a C1 control nor U+FFFD: the
      // bytes 0x80 to 0x9F are letters and signs in code page 437.
      EXPECT_EQ(Cp437ToUtf8(byte), utf8) << value;
      // An ASSERT, because the next lines read the first two bytes.
      ASSERT_GE(utf8.size(), 2u) << value;
      const auto lead = static_cast<unsigned char>(utf8[0]);
      const auto next = static_cast<unsigned char>(utf8[1]);
      // C2 80 to C2 9F is how UTF-8 writes the C1 controls, which some terminals obey like escape
      // sequences.
      EXPECT_FALSE(lead == 0xC2 && next < 0xA0) << value;
      EXPECT_NE("\xEF\xBF\xBD", utf8) << value;
    }
  }
  // The title that would set a terminal's title, and one that would clear its screen.
  EXPECT_EQ("X?]0;PWNED?Y", ShownText("X\x1B]0;PWNED\aY", true));
  // 9B alone would begin a control sequence on an 8-bit terminal; here it is the cent sign of code
  // page 437, and 85 is an a grave. The escape and 01 become question marks, and the harmless rest
  // of the sequence stays as text.
  EXPECT_EQ("\xC2\xA2?[2J ?\xC3\xA0", ShownText("\x9B\x1B[2J \x01\x85", true));
}

TEST_F(ListingTest, AnArticleCannotSetTheTerminalsTitle) {
  WriteArticle("C.TXT", "Cup\x1B]0;PWNED\a final\r\nBody\r\n", 2022, 11, 2, 11);
  for (const bool utf8 : {true, false}) {
    const std::string list = List({"NEWS.CFG"}, false, utf8);
    // The blanks before the charset and the newline after the title pin the whole field, so the
    // bell must have been replaced too.
    EXPECT_NE(std::string::npos, list.find("  cp437   Cup?]0;PWNED? final\n")) << list;
    EXPECT_EQ(std::string::npos, list.find('\x1B')) << list;
  }
}

TEST_F(ListingTest, ReadsAPipedConfigurationAsTheRunDoes) {
  // As a shell's <(make-config) hands it over: one of the process's own
  // descriptors, named through /dev/fd.
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  const std::string config =
      "Pipe\r\nPiped\r\nOUT\\\r\nC.TXT\r\n-\r\n=\r\n0;36m\r\n1;37;44m\r\n0;37m\r\n";
  ASSERT_EQ(static_cast<ssize_t>(config.size()), write(ends[1], config.data(), config.size()));
  // With the write end closed the reader meets the end of the input after the last line; left
  // open, a read past it would wait for ever. The text is short enough for the pipe to hold before
  // anyone reads.
  ASSERT_EQ(0, close(ends[1]));
  std::string list;
  // A failure is caught rather than let out, so that the read end is closed whatever happens and
  // the code can be shown.
  const std::optional<Failure> failure =
      test::FailureOf([&] { list = List({"/dev/fd/" + std::to_string(ends[0])}, false, true); });
  close(ends[0]);
  EXPECT_FALSE(failure.has_value()) << (failure ? FailureNumber(failure->Code) : 0);
  EXPECT_EQ(
      "OUT\\PipedG.NWS\nOUT\\Piped.NWS\nOUT\\PipedC.NWS\n"
      "11-02-2022  C.TXT         cp437   Cup\n",
      list);
}

// Opening a named pipe for reading normally waits for a writer, and there is none here, so the
// refusal must come without such a wait. HostError tells this case from a file that is missing,
// which has the same code and line.
TEST_F(ListingTest, RefusesANamedPipeAsTheRunDoes) {
  // A pipe planted under the configuration's name is no file of the sysop's.
  ASSERT_EQ(0, unlink("NEWS.CFG"));
  ASSERT_EQ(0, mkfifo("NEWS.CFG", 0600));
  const Failure refused = test::RaisedFailure([&] { List({"NEWS.CFG"}, false, true); });
  EXPECT_EQ(200, refused.Line);
  EXPECT_EQ(FailureCode::FileNotFound, refused.Code);
  EXPECT_EQ(kNotARegularFile, refused.HostError);
}

TEST_F(ListingTest, FailsAsTheRunDoes) {
  const Failure missing = test::RaisedFailure([&] { List({"GONE.CFG"}, false, true); });
  EXPECT_EQ(FailureCode::FileNotFound, missing.Code);
  EXPECT_EQ(200, missing.Line);
  // A list that failed part way may have left a channel open, which the next call should not meet.
  CloseAllChannels();
  const Failure unnamed = test::RaisedFailure([&] { List({}, false, true); });
  EXPECT_EQ(FailureCode::IllegalFunctionCall, unnamed.Code);
  EXPECT_EQ(200, unnamed.Line);
  CloseAllChannels();
  // Blanks without a line end: the article exists but has no title to give, so the failure comes
  // from reading it, at 5000, not from opening the configuration, at 200.
  WriteFile("C.TXT", "   ");
  const Failure empty = test::RaisedFailure([&] { List({"NEWS.CFG"}, false, true); });
  EXPECT_EQ(FailureCode::InputPastEndOfFile, empty.Code);
  EXPECT_EQ(5000, empty.Line);
}

TEST_F(ListingTest, EveryFailureIsOneLineOnStandardErrorAndStatusOne) {
  // Otherwise the EROFS fault from SetUp would answer the writes before the fault of the case.
  host_.ClearFaults();
  struct Case {
    const char* Label;
    std::vector<std::string> Arguments;
    // Set only where the list itself succeeds and its output has to fail.
    std::optional<test::HostFault> Fault;
    std::string Said;
  };
  const Case cases[] = {
      {"an empty name", {""}, std::nullopt, "quillpost: The .CFG file name given is empty\n"},
      {"a name of blanks",
       {"", " "},
       std::nullopt,
       "quillpost: The .CFG file name given is all blanks\n"},
      {"no name", {}, std::nullopt, "quillpost: No .CFG file specified\n"},
      {"a full disk",
       {"NEWS.CFG"},
       test::HostFault{test::HostCall::Write, ENOSPC, "", 0, 1, 0},
       "quillpost: can't write to standard output: No space left on device\n"},
      {"a write of nothing",
       {"NEWS.CFG"},
       test::HostFault{test::HostCall::Write, 0, "", 0, 1, 0},
       "quillpost: can't write to standard output: Input/output error\n"},
  };
  for (const Case& c : cases) {
    if (c.Fault) host_.AddFault(*c.Fault);
    RunState state;
    state.Arguments = c.Arguments;
    ::testing::internal::CaptureStderr();
    const int status = ShowConferenceList(state);
    // The whole of standard error is compared, so a second line would fail the test as well.
    EXPECT_EQ(c.Said, ::testing::internal::GetCapturedStderr()) << c.Label;
    EXPECT_EQ(1, status) << c.Label;
    host_.ClearFaults();
    CloseAllChannels();
  }
}

TEST_F(ListingTest, AShortWriteIsFollowedByTheRest) {
  host_.ClearFaults();
  host_.AddFault({test::HostCall::Write, 0, "", 0, 3, 7});
  RunState state;
  state.Arguments = {"NEWS.CFG"};
  EXPECT_EQ(0, ShowConferenceList(state));
  RunState again;
  again.Arguments = {"NEWS.CFG"};
  // Any byte lost or sent twice at the join between two writes would make the texts differ. Asking
  // LocaleIsUtf8 keeps the test independent of the locale it runs in.
  EXPECT_EQ(ListConference(again, LocaleIsUtf8()), host_.StandardOutput());
}

}  // namespace
}  // namespace qp
