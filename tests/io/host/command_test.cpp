#include "io/host/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/host/host.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

using test::FailureOf;

namespace fs = std::filesystem;

std::string ListLine(const std::string& name, const std::string& date) {
  return "\"" + name + std::string(12 - name.size(), ' ') + "\"\"" + date + "\"\r\n";
}

// Runs the installed SORT filter on `in`, its output into `out`; the status.
int SortFiles(const std::vector<std::string>& arguments, const char* in, const char* out) {
  Host& host = CurrentHost();
  const int input = host.OpenAt(kAtWorkingDirectory, in, O_RDONLY, 0);
  const int output = host.OpenAt(kAtWorkingDirectory, out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int status = RunFilter(FilterPath("SORT"), arguments, input, output);
  host.Close(input);
  host.Close(output);
  return status;
}

TEST(RunFilter, RunsOurSortFilterOnTheDescriptorsGiven) {
  test::ScopedTempDir dir;
  test::WriteFile("QUILPOST.WRK", ListLine("OLD.TXT", "12-30-1992") +
                                      ListLine("JAN.TXT", "01-15-2000") +
                                      ListLine("JUNE.TXT", "06-01-2000"));
  EXPECT_EQ(0, SortFiles({"SORT", "/R", "/+15"}, "QUILPOST.WRK", "QUILPOST.DAT"));
  EXPECT_EQ(ListLine("OLD.TXT", "12-30-1992") + ListLine("JUNE.TXT", "06-01-2000") +
                ListLine("JAN.TXT", "01-15-2000"),
            test::ReadFile("QUILPOST.DAT"));
}

TEST(RunFilter, FilterDirectoryLeadsThePath) {
  test::ScopedTempDir dir;
  test::WriteFile("in.txt", "");
  Host& host = CurrentHost();
  const int input = host.OpenAt(kAtWorkingDirectory, "in.txt", O_RDONLY, 0);
  const int output =
      host.OpenAt(kAtWorkingDirectory, "PATH.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  EXPECT_EQ(0, RunFilter("/bin/sh", {"sh", "-c", "echo \"$PATH\""}, input, output));
  host.Close(input);
  host.Close(output);
  std::string path = test::ReadFile("PATH.TXT");
  const std::string first = path.substr(0, path.find_first_of(":\n"));
  EXPECT_EQ('/', first.front()) << first;
  EXPECT_EQ(std::string::npos, first.find("..")) << first;
  EXPECT_TRUE(fs::equivalent(fs::path(first), fs::path(QUILLPOST_FILTER_DIR))) << first;
}

TEST(RunFilter, StatusOfAFilterThatFailsIsNoFailure) {
  test::ScopedTempDir dir;
  test::WriteFile("in.txt", "");
  EXPECT_FALSE(FailureOf([] { EXPECT_NE(0, SortFiles({"SORT", "/X"}, "in.txt", "out.txt")); }));
}

TEST(RunFilter, MissingFilterIs53) {
  test::FaultHost host;
  test::ScopedHost scoped(host);
  host.SetExecutablePath("/nonexistent/bin/quillpost");
  EXPECT_EQ(FailureCode::FileNotFound, test::FailureCodeOf([] { FilterPath("SORT"); }));
}

// Without /proc, nor the name the program was started by, the filter is
// looked for where the build installs it, and only there.
TEST(RunFilter, WhereTheHostCannotTellWhereTheProgramLiesTheInstalledFilterIsUsed) {
  test::FaultHost host;
  test::ScopedHost scoped(host);
  host.SetExecutablePath("");
  std::vector<std::string> looked_at;
  host.SetBeforeCall([&](test::HostCall call, const std::string& path) {
    if (call == test::HostCall::Stat) looked_at.push_back(path);
  });
  const std::string installed = std::string(QUILLPOST_FILTER_INSTALL_DIR) + "/SORT";
  std::string found;
  const std::optional<Failure> failure = FailureOf([&] { found = FilterPath("SORT"); });
  EXPECT_EQ(std::vector<std::string>{installed}, looked_at);
  if (failure) {
    // Not installed on this machine: the 53 names where it was looked for.
    EXPECT_EQ(FailureCode::FileNotFound, failure->Code);
    EXPECT_EQ(installed, failure->FileName);
  } else {
    EXPECT_EQ(installed, found);
  }
}

TEST(RunFilter, FilterThatCannotStart) {
  struct Case {
    int Error;
    int Code;
  };
  const Case cases[] = {{ENOMEM, 7}, {EAGAIN, 7}, {ENOENT, 53}, {EACCES, 53}, {E2BIG, 5}};
  for (const Case& c : cases) {
    test::FaultHost host;
    test::ScopedHost scoped(host);
    host.AddFault({test::HostCall::RunProgram, c.Error, "", 0, 1});
    const std::optional<Failure> failure =
        FailureOf([] { RunFilter("/bin/true", {"true"}, 0, 1); });
    ASSERT_TRUE(failure) << "errno " << c.Error;
    EXPECT_EQ(c.Code, FailureNumber(failure->Code)) << "errno " << c.Error;
    EXPECT_EQ(std::vector<std::string>{"/bin/true"}, host.Commands());
  }
}

}  // namespace
}  // namespace qp
