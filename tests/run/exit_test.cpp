#include "run/exit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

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
      {{61, 6472, ProgramModule}, "\r\nDisk full in line 6472 of module QUILPOST at address \r\n"},
      {{99, 7000, ProgramModule},
       "\r\nUnprintable error in line 7000 of module QUILPOST at address \r\n"},
      {{53, 0, ProgramModule}, "\r\nFile not found in line 0 of module QUILPOST at address \r\n"},
      // Inside the window library the label is 0, whatever the caller's was.
      {{7, 300, WindowModule}, "\r\nOut of memory in line 0 of module QPWINDOW at address \r\n"},
      {{6, 65535, ProgramModule}, "\r\nOverflow in line 65535 of module QUILPOST at address \r\n"},
  };
  for (const Case& c : cases) {
    std::string text, address;
    SplitReport(UnhandledFailureText(c.Given), text, address);
    EXPECT_EQ(c.Expected, text) << c.Given.Code;
  }
}

TEST(ReportUnhandledFailure, WritesReportAndEndsWithStatusZero) {
  test::ScopedTempDir dir;
  const std::string out_path = (dir.path() / "out.txt").string();
  // Output to a file is redirected output: no "Hit any key" lines.
  EXPECT_EXIT(
      {
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
        ReportUnhandledFailure(Failure{61, 6472, ProgramModule});
      },
      ::testing::ExitedWithCode(0), "");
  std::string text, address;
  SplitReport(test::ReadFile(out_path), text, address);
  EXPECT_EQ("\r\nDisk full in line 6472 of module QUILPOST at address \r\n", text);
}

}  // namespace
}  // namespace qp
