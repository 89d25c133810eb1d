#include "io/host/command.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "io/base/failure.h"
#include "io/host/host.h"
#include "io/host/host_errors.h"

namespace qp {
namespace {

// The directory of our own SORT filter, found from where the running
// program lies, so that a build tree and an installed tree both work; where
// the host cannot tell, the directory the build installs it in.
std::string FilterDirectory() {
  const std::string target = CurrentHost().ExecutablePath();
  if (target.empty()) return QUILLPOST_FILTER_INSTALL_DIR;
  const std::filesystem::path program(target);
  std::filesystem::path directory =
      (program.parent_path() / QUILLPOST_FILTER_RELDIR).lexically_normal();
  std::string text = directory.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string FilterPath(std::string_view name) {
  const std::string directory = FilterDirectory();
  if (directory.empty()) RaiseFileFailure(FailureCode::FileNotFound, name, ENOENT);
  HostFileInfo info;
  const std::string path = directory + "/" + std::string(name);
  if (const int rc = CurrentHost().StatAt(kAtWorkingDirectory, path, info, true);
      rc < 0 || !info.IsRegular) {
    RaiseFileFailure(FailureCode::FileNotFound, path, rc < 0 ? -rc : ENOENT);
  }
  return path;
}

int RunFilter(const std::string& path, const std::vector<std::string>& arguments, int input,
              int output) {
  const int started = CurrentHost().RunProgram(path, arguments, input, output, FilterDirectory());
  if (started < 0) RaiseHostFailure(HostAction::StartFilter, path, -started);
  return started;
}

void RaiseFilterFailure(const std::string& path, int status) {
  std::string how;
  if (status >= kSignalledStatus) {
    const int signal = status - kSignalledStatus;
    const char* name = sigabbrev_np(signal);
    how = "was ended by signal " + std::to_string(signal) +
          (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
  } else {
    how = "exited with status " + std::to_string(status);
  }
  RaiseFailureSaying(FailureCode::DeviceIOError, path + " " + how);
}

}  // namespace qp
