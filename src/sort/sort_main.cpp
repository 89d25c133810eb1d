// SORT: reads standard input, writes its lines to standard output in order.
// Usage: SORT [/R] [/+n]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "sort/sort.h"

namespace {

// Raw reads and writes of its own, as the filter links no platform layer: the
// bytes must pass unchanged, CR and Ctrl-Z included.
bool ReadAll(int fd, std::string& data) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  qp::SortOptions options;
  std::string error;
  if (!qp::ParseSortSwitches(arguments, options, error)) {
    std::fprintf(stderr, "SORT: %s\n", error.c_str());
    return 1;
  }
  std::string input;
  if (!ReadAll(STDIN_FILENO, input)) {
    std::perror("SORT: cannot read standard input");
    return 1;
  }
  if (!WriteAll(STDOUT_FILENO, qp::SortLines(input, options))) {
    std::perror("SORT: cannot write standard output");
    return 1;
  }
  return 0;
}
