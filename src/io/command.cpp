#include "io/command.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include "io/failure.h"
#include "io/host.h"

namespace qp {
namespace {

// The command interpreter of the system took at most this many characters.
constexpr std::size_t kLongestCommandLine = 124;

// The directory of our own SORT filter, found from where the running
// program lies, so that a build tree and an installed tree both work.
std::string FilterDirectory() {
  const std::string target = CurrentHost().ExecutablePath();
  if (target.empty()) return std::string();
  const std::filesystem::path program(target);
  std::filesystem::path directory =
      (program.parent_path() / QUILLPOST_FILTER_RELDIR).lexically_normal();
  std::string text = directory.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void CheckFilter(std::string_view name) {
  const std::string directory = FilterDirectory();
  if (directory.empty()) RaiseFailure(53);
  HostFileInfo info;
  const std::string path = directory + "/" + std::string(name);
  if (const int rc = CurrentHost().Stat(path, info); rc < 0 || !info.IsRegular) {
    RaiseFileFailure(53, path, rc < 0 ? -rc : ENOENT);
  }
}

int RunCommand(std::string_view commandLine) {
  if (commandLine.size() > kLongestCommandLine) RaiseFailure(5);
  // The interpreter would see the line cut at a NUL byte: refuse it rather
  // than run something other than what was asked.
  if (commandLine.find('\0') != std::string_view::npos) RaiseFailure(5);
  const int started = CurrentHost().RunShell(std::string(commandLine), FilterDirectory());
  if (started == -ENOMEM || started == -EAGAIN) RaiseFailure(7);
  if (started < 0) RaiseFailure(5);
  return started;
}

}  // namespace qp
