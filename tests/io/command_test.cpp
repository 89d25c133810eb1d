/*
 * Passes command lines to RunCommand and judges them by the files they leave or the failure they
 * raise. Most run for real in a temporary directory, while a FaultHost counts the commands that
 * reach the host or makes the shell fail to start. Together the tests separate a command that
 * fails by itself, which raises nothing, from one that could not be run, which raises a Failure.
 */
#include "io/command.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "io/failure.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

using test::FailureOf;

namespace fs = std::filesystem;

std::string ListLine(const std::string& name, const std::string& date) {
  // The name must have at most 12 characters, or the unsigned count of spaces wraps. The padding
  // puts the date at column 16 in each line.
  return "\"" + name + std::string(12 - name.size(), ' ') + "\"\"" + date + "\"\r\n";
}

TEST(RunCommand, RunsOurSortFilterOnARealFile) {
  test::ScopedTempDir dir;
  test::WriteFile("QUILPOST.WRK", ListLine("OLD.TXT", "12-30-1992") +
                                      ListLine("JAN.TXT", "01-15-2000") +
                                      ListLine("JUNE.TXT", "06-01-2000"));
  // Column 15 is a quote in all three lines, so the dates decide. They compare as text, month
  // first, and /R reverses them: 12-30-1992 leads although it is the oldest.
  RunCommand("SORT /R /+15 < QUILPOST.WRK > QUILPOST.DAT");
  EXPECT_EQ(ListLine("OLD.TXT", "12-30-1992") + ListLine("JUNE.TXT", "06-01-2000") +
                ListLine("JAN.TXT", "01-15-2000"),
            test::ReadFile("QUILPOST.DAT"));
}

TEST(RunCommand, FilterDirectoryLeadsThePath) {
  test::ScopedTempDir dir;
  RunCommand("echo \"$PATH\" > PATH.TXT");
  std::string path = test::ReadFile("PATH.TXT");
  // The newline ends the entry when PATH holds just one and no colon follows.
  const std::string first = path.substr(0, path.find_first_of(":\n"));
  EXPECT_EQ('/', first.front()) << first;
  EXPECT_EQ(std::string::npos, first.find("..")) << first;
  EXPECT_TRUE(fs::equivalent(fs::path(first), fs::path(QUILLPOST_FILTER_DIR))) << first;
}

TEST(RunCommand, CommandsThatFailAreNoFailure) {
  test::ScopedTempDir dir;
  // Unknown to the interpreter: it runs, complains on its own and the call returns.
  EXPECT_FALSE(FailureOf([] { RunCommand("NO_SUCH_COMMAND_QP /X > OUT.TXT 2> ERR.TXT"); }));
  // The shell opens redirections before it looks for the command, so the file exists, though
  // empty.
  EXPECT_TRUE(fs::exists("OUT.TXT"));
  EXPECT_EQ("", test::ReadFile("OUT.TXT"));
  // Redirections are handled from left to right, so 2> stands first to catch the complaint about
  // the missing input.
  EXPECT_FALSE(FailureOf([] { RunCommand("SORT /R 2> ERR.TXT < MISSING.WRK > QUILPOST.DAT"); }));
  EXPECT_FALSE(FailureOf([] { RunCommand("exit 3"); }));
  EXPECT_FALSE(FailureOf([] { RunCommand(""); }));
}

TEST(RunCommand, LineOver124CharactersIsRefusedBeforeRunning) {
  test::ScopedTempDir dir;
  test::FaultHost host;
  test::ScopedHost scoped(host);
  // "echo ", 111 x and " > A.TXT": exactly 124 characters runs.
  const std::string longest = "echo " + std::string(111, 'x') + " > A.TXT";
  ASSERT_EQ(124u, longest.size());
  RunCommand(longest);
  EXPECT_EQ(std::string(111, 'x') + "\n", test::ReadFile("A.TXT"));

  const std::string too_long = "echo " + std::string(112, 'x') + " > B.TXT";
  ASSERT_EQ(125u, too_long.size());
  LabelScope scope(7030);
  const std::optional<Failure> failure = FailureOf([&] { RunCommand(too_long); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(5, failure->Code);
  EXPECT_EQ(7030, failure->Line);
  // The one command counted is the 124-character line; the longer one never reached the host.
  EXPECT_EQ(1u, host.Commands().size());
  EXPECT_FALSE(fs::exists("B.TXT"));
}

TEST(RunCommand, InterpreterThatCannotStart) {
  struct Case {
    int Error;
    int Code;
  };
  // A shortage of memory or processes gives 7, a shell that is missing or may not be run gives 5.
  const Case cases[] = {{ENOMEM, 7}, {EAGAIN, 7}, {ENOENT, 5}, {EACCES, 5}};
  for (const Case& c : cases) {
    test::FaultHost host;
    test::ScopedHost scoped(host);
    host.AddFault({test::HostCall::RunShell, c.Error, "", 0, 1});
    const std::optional<Failure> failure = FailureOf([] { RunCommand("SORT /R /+15"); });
    ASSERT_TRUE(failure) << "errno " << c.Error;
    EXPECT_EQ(c.Code, failure->Code) << "errno " << c.Error;
  }
}

}  // namespace
}  // namespace qp
