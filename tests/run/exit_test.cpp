#include "run/exit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>

#include "io/channels/channels.h"
#include "run/exit_internal.h"
#include "support/standard_output.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

// The report line with its code address cut out, and that address.
void SplitReport(const std::string& report, std::string& text, std::string& address) {
  static const std::regex with_address("([\\s\\S]* at address )([0-9A-F]{4}:[0-9A-F]{4})\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(report, match, with_address)) << report;
  text = match[1].str() + "\r\n";
  address = match[2].str();
}

TEST(UnhandledFailureText, BytesOfTheReportLine) {
  struct Case {
    Failure Given;
    const char* Expected;  // without the code address
  };
  const Case cases[] = {
      {{FailureCode::DiskFull, 6472, kProgramModule},
       "\r\nDisk full in line 6472 of module QUILPOST at address \r\n"},
      {{FailureCode::NoArticleFile, 7000, kProgramModule},
       "\r\nUnprintable error in line 7000 of module QUILPOST at address \r\n"},
      {{FailureCode::FileNotFound, 0, kProgramModule},
       "\r\nFile not found in line 0 of module QUILPOST at address \r\n"},
      // Inside the window library the label is 0, whatever the caller's was.
      {{FailureCode::OutOfMemory, 300, kWindowModule},
       "\r\nOut of memory in line 0 of module QPWINDOW at address \r\n"},
      {{FailureCode::Overflow, 65535, kProgramModule},
       "\r\nOverflow in line 65535 of module QUILPOST at address \r\n"},
  };
  for (const Case& c : cases) {
    std::string text, address;
    SplitReport(UnhandledFailureText(c.Given), text, address);
    EXPECT_EQ(c.Expected, text) << FailureNumber(c.Given.Code);
  }
}

// EndRun in a child process, after ClearRunFailure and then `before`: it
// ends with `status` and `error` on standard error, nothing on standard output.
void ExpectEndRun(const std::function<void()>& before, int status, const std::string& error) {
  test::ScopedTempDir dir;
  const std::string out_path = (dir.path() / "out.txt").string();
  EXPECT_EXIT(
      {
        test::StandardOutputTo(out_path);
        ClearRunFailure();
        before();
        EndRun();
      },
      ::testing::ExitedWithCode(status), ::testing::Eq(error));
  EXPECT_EQ("", test::ReadFile(out_path));
}

TEST(EndRun, StatusAndStandardErrorTellWhetherTheRunFailed) {
  ExpectEndRun([] {}, 0, "");
  // The first reason stands, in one line.
  ExpectEndRun(
      [] {
        NoteRunFailure("Undefined Error 62 in line 200");
        NoteRunFailure("Undefined Error 61 in line 14465");
      },
      1, "quillpost: Undefined Error 62 in line 200\n");
}

TEST(EndRun, ClosesTheChannelsBeforeItEnds) {
  test::ScopedTempDir dir;
  const std::string log_path = (dir.path() / "LOG.TXT").string();
  ExpectEndRun(
      [&] {
        OpenChannel(5, log_path, ChannelMode::Output);
        PrintText(5, "kept");
        NoteRunFailure("Disk full");
      },
      1, "quillpost: Disk full\n");
  EXPECT_EQ("kept", test::ReadFile(log_path));
}

TEST(ReportUnhandledFailure, WritesReportThenOneLineAndEndsAsFailed) {
  test::ScopedTempDir dir;
  const std::string out_path = (dir.path() / "out.txt").string();
  struct Case {
    const char* Label;
    const char* Reporting;  // what the handler had noted; "" for nothing
    Failure Given;
    const char* Report;  // without the code address
    const char* Line;
  };
  const Case cases[] = {
      {"alone", "", Failure{FailureCode::DiskFull, 6472, kProgramModule},
       "\r\nDisk full in line 6472 of module QUILPOST at address \r\n",
       "quillpost: Disk full in line 6472 of module QUILPOST\n"},
      // The failure the handler was reporting when it failed comes after,
      // and a file's name and reason with the failure they belong to.
      {"while reporting", "Undefined Error 75 in line 100: QUILPOST.LOG: Is a directory",
       Failure{FailureCode::DiskFull, 8000, kProgramModule, "QUILPOST.LOG", ENOSPC},
       "\r\nDisk full in line 8000 of module QUILPOST at address \r\n",
       "quillpost: Disk full in line 8000 of module QUILPOST: QUILPOST.LOG: No space left on "
       "device, while reporting: Undefined Error 75 in line 100: QUILPOST.LOG: Is a directory\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          test::StandardOutputTo(out_path);
          ClearRunFailure();
          if (*c.Reporting != '\0') NoteRunFailure(c.Reporting);
          ReportUnhandledFailure(c.Given);
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(c.Line))
        << c.Label;
    std::string text, address;
    SplitReport(test::ReadFile(out_path), text, address);
    EXPECT_EQ(c.Report, text) << c.Label;
  }
}

}  // namespace
}  // namespace qp
