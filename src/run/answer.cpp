#include "run/answer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "io/host/host.h"

namespace qp {

int WriteWhole(int fd, std::string_view text) {
  Host& host = CurrentHost();
  while (!text.empty()) {
    const long written = host.Write(fd, text.data(), text.size());
    if (written < 0) return static_cast<int>(-written);
    if (written == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int PrintAnswer(std::string_view text) {
  const int error = WriteWhole(STDOUT_FILENO, text);
  if (error == 0) return 0;
  // Should standard error fail too, the status is all that is left to tell.
  WriteWhole(STDERR_FILENO, std::string("quillpost: can't write to standard output: ") +
                                std::strerror(error) + "\n");
  return 1;
}

}  // namespace qp
