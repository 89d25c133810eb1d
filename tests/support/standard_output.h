// Standard output into a file, for a test's child process whose report is
// read back afterwards.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace qp::test {

/// Sends standard output to `path`, made anew: redirected output, so that
/// the unhandled-failure report asks for no key. Ends the process with
/// status 3, which no run gives, when it cannot.
inline void StandardOutputTo(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
  close(fd);
}

}  // namespace qp::test
