/*
 * Checks that a failure's code and label together pick its case, and what HandleFailure leaves
 * behind for it: a dated log line, texts in the error window, flags in the RunState and a reason
 * for the run's failure. The tests that handle failures share a fixture whose log stays open on
 * channel 5, so they close that channel before they read the file. The last test runs in a child
 * process, because a failure met while the handler is still busy ends the program.
 */
#include "run/handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "run/exit.h"
#include "run/exit_internal.h"
#include "run/run.h"
#include "screen/cells.h"
#include "support/fault_host.h"
#include "support/run_clock.h"
#include "support/screen_text.h"
#include "support/standard_output.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

TEST(ClassifyFailure, NamedCasesNeedBothCodeAndLabel) {
  struct Case {
    FailureCode code;
    std::uint16_t line;
    FailureCase expected;
  };
  // The pair must match exactly. FileNotFound at 200 is a missing configuration file, but the same
  // code at 300 is undefined, and NoArticleFile counts at 7000 but not at 7010. The last two rows
  // pair label 200 with codes that have no case there.
  const Case cases[] = {
      {FailureCode::FileNotFound, 200, FailureCase::MissingConfigFile},
      {FailureCode::IllegalFunctionCall, 200, FailureCase::NoConfigFileNamed},
      {FailureCode::NoArticleFile, 7000, FailureCase::NoArticleFiles},
      {FailureCode::FileNotFound, 300, FailureCase::Undefined},
      {FailureCode::FileNotFound, 5000, FailureCase::Undefined},
      {FailureCode::IllegalFunctionCall, 14465, FailureCase::Undefined},
      {FailureCode::NoArticleFile, 7010, FailureCase::Undefined},
      {FailureCode::InputPastEndOfFile, 200, FailureCase::Undefined},
      {FailureCode::PathNotFound, 200, FailureCase::Undefined},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ClassifyFailure(c.code, c.line))
        << FailureNumber(c.code) << " at " << c.line;
  }
}

TEST(UndefinedErrorMessage, ThreeBlanksAndSignedNumbers) {
  // The message starts with three blanks where the named cases have two. It follows the date
  // directly in the log, as in "07-04-1992   - !!!".
  EXPECT_EQ("   - !!!  Undefined Error 62 in line 200  !!!",
            UndefinedErrorMessage(FailureCode::InputPastEndOfFile, 200));
  EXPECT_EQ("   - !!!  Undefined Error 61 in line 14465  !!!",
            UndefinedErrorMessage(FailureCode::DiskFull, 14465));
}

// A run whose session log is open on channel 5, dated 07-04-1992.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::SetRunDay(host_);
    OpenChannel(5, "QUILPOST.LOG", ChannelMode::Append);
  }
  // Runs before the members are destroyed, so the channels close while the host and the directory
  // still exist.
  void TearDown() override { CloseAllChannels(); }

  test::ScopedTempDir dir_;
  test::FaultHost host_;
  // Declared after host_, which it refers to, and so destroyed before it.
  test::ScopedHost scoped_{host_};
};

TEST_F(HandlerTest, CasesLogTheirMessageAndShowTheirTexts) {
  struct Case {
    FailureCode Code;
    std::uint16_t Line;
    const char* Logged;
    std::vector<std::string> Texts;  // rows 10, 11, 12 from column 18
    // A named case leaves the handler busy, an undefined one does not.
    bool BusyAfter;
  };
  const Case cases[] = {
      {FailureCode::FileNotFound,
       200,
       "  - !!!  Can't find the .CFG file you specified  !!!",
       {"A critical error has occured and all processing ",
        "has stopped.  Please consult QUILPOST.LOG for ", "the error."},
       true},
      {FailureCode::IllegalFunctionCall,
       200,
       "  - !!!  No .CFG file specified  !!!",
       {"You didn't specify a configuration file for", "me to process.  Please try again."},
       true},
      {FailureCode::NoArticleFile,
       7000,
       "  - !!!  Can't find any TEXT files  !!!",
       {"An error has occured and all processing ", "has stopped.  Please consult QUILPOST.LOG ",
        "for the error."},
       true},
      // Everything else is undefined: the window stays empty and the handler
      // hands back, idle again.
      {FailureCode::InputPastEndOfFile,
       200,
       "   - !!!  Undefined Error 62 in line 200  !!!",
       {},
       false},
      {FailureCode::NoArticleFile,
       7010,
       "   - !!!  Undefined Error 99 in line 7010  !!!",
       {},
       false},
      {FailureCode::FileNotFound, 300, "   - !!!  Undefined Error 53 in line 300  !!!", {}, false},
  };
  // All cases append to the one open log, so the expected text grows in the order of the table.
  std::string expected_log;
  for (const Case& c : cases) {
    // Each case needs a fresh state: after a named case HandlerBusy stays set, and a further
    // failure on that state would end the process instead of being handled.
    RunState state;
    HandleFailure(state, Failure{c.Code, c.Line, kProgramModule});
    EXPECT_EQ(1, state.FailureFlag) << FailureNumber(c.Code) << " at " << c.Line;
    EXPECT_EQ(c.BusyAfter, state.HandlerBusy) << FailureNumber(c.Code) << " at " << c.Line;
    for (int row = 10; row <= 12; ++row) {
      const std::size_t index = static_cast<std::size_t>(row - 10);
      // A row without a text must be blank. The second case has two texts, so its row 12 also
      // shows that "the error." from the first case is gone.
      const std::string text = index < c.Texts.size() ? c.Texts[index] : "";
      // The window's interior is blank from column 16 to 66.
      EXPECT_EQ(text + std::string(66 - 18 + 1 - text.size(), ' '), test::CharsAt(row, 18, 49))
          << FailureNumber(c.Code) << " at " << c.Line << ", row " << row;
    }
    // Yellow on red, the error window's colours, also for its texts.
    EXPECT_EQ(0x4E, CellAttribute(10, 18)) << FailureNumber(c.Code) << " at " << c.Line;
    expected_log += "07-04-1992" + std::string(c.Logged) + "\r\n";
  }
  CloseChannels({5});
  EXPECT_EQ(expected_log, test::ReadFile("QUILPOST.LOG"));
}

// The reason is the logged message without its dash and exclamation marks, then the file's name,
// then the system's text for the error number. A part that is absent is dropped with its colon:
// error 0 for ART1.TXT ends the reason at the name.
TEST_F(HandlerTest, NotesTheLogsFailureTextWithTheFileConcerned) {
  struct Case {
    Failure Given;
    const char* Reason;
  };
  const Case cases[] = {
      {{FailureCode::FileNotFound, 200, kProgramModule, "my conf.cfg", ENOENT},
       "Can't find the .CFG file you specified: my conf.cfg: No such file or directory"},
      {{FailureCode::IllegalFunctionCall, 200, kProgramModule}, "No .CFG file specified"},
      // The wildcard that found nothing is the name of this case.
      {{FailureCode::NoArticleFile, 7000, kProgramModule}, "Can't find any TEXT files: ART\\*.TXT"},
      {{FailureCode::PathNotFound, 1000, kProgramModule, "NEWS\\SPORTSG.NWS", ENOENT},
       "Undefined Error 76 in line 1000: NEWS\\SPORTSG.NWS: No such file or directory"},
      {{FailureCode::DiskFull, 2000, kProgramModule, "NEWS\\SPORTS.NWS", ENOSPC},
       "Undefined Error 61 in line 2000: NEWS\\SPORTS.NWS: No space left on device"},
      {{FailureCode::FileAlreadyOpen, 5000, kProgramModule, "ART1.TXT", 0},
       "Undefined Error 55 in line 5000: ART1.TXT"},
      {{FailureCode::InputPastEndOfFile, 200, kProgramModule}, "Undefined Error 62 in line 200"},
  };
  for (const Case& c : cases) {
    // The first reason noted stands, so without this each later case would still read the first
    // one's.
    ClearRunFailure();
    RunState state;
    // Set for every case, but expected only in the reason for NoArticleFile.
    state.Config.TextFileSpec = "ART\\*.TXT";
    HandleFailure(state, c.Given);
    EXPECT_EQ(c.Reason, RunFailureReason())
        << FailureNumber(c.Given.Code) << " at " << c.Given.Line;
  }
  // Leaves no reason behind for a later test in the same process.
  ClearRunFailure();
}

// The second failure must not return to its caller: _exit(4) would then give status 4 instead of
// the expected 1.
TEST_F(HandlerTest, FailureWhileBusyEndsWithTheReport) {
  // EXPECT_EXIT matches only standard error, so the report on standard output is caught in a file.
  const std::string out_path = (dir_.path() / "out.txt").string();
  // Busy after a named case: a failure inside Finish is not handled.
  EXPECT_EXIT(
      {
        test::StandardOutputTo(out_path);
        ClearRunFailure();
        RunState state;
        HandleFailure(
            state, Failure{FailureCode::FileNotFound, 200, kProgramModule, "SPORTS.CFG", ENOENT});
        SetHost(nullptr);  // the report goes to the real standard output
        HandleFailure(state, Failure{FailureCode::DiskFull, 14465, kProgramModule});
        _exit(4);
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("quillpost: Disk full in line 14465 of module QUILPOST, while reporting: "
                    "Can't find the .CFG file you specified: SPORTS.CFG: No such file or "
                    "directory\n"));
  // Only the form of the code address is checked, four hex digits on each side of a colon, not its
  // value.
  EXPECT_TRUE(std::regex_match(test::ReadFile(out_path),
                               std::regex("\r\nDisk full in line 14465 of module QUILPOST at "
                                          "address [0-9A-F]{4}:[0-9A-F]{4}\r\n")));
  // This closes the parent's own channel, which has written nothing; the line read back comes from
  // the child.
  CloseChannels({5});
  // The second failure was never logged.
  EXPECT_EQ("07-04-1992  - !!!  Can't find the .CFG file you specified  !!!\r\n",
            test::ReadFile("QUILPOST.LOG"));
}

}  // namespace
}  // namespace qp
