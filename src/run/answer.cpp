#include "run/answer.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "io/host/host.h"

namespace qp {

int PrintAnswer(std::string_view text) {
  const int error = WriteWhole(STDOUT_FILENO, text);
  if (error == 0) return 0;
  // Should standard error fail too, the status is all that is left to tell.
  WriteWhole(STDERR_FILENO, std::string("quillpost: can't write to standard output: ") +
                                std::strerror(error) + "\n");
  return 1;
}

}  // namespace qp
