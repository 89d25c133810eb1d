// quillpost CONFIGFILE: builds a conference's three news files.
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "io/host.h"
#include "run/run.h"
#include "run/usage.h"
#include "screen/terminal_posix.h"

int main(int argc, char** argv) {
  qp::RunState state;
  state.Arguments.assign(argv + 1, argv + argc);
  // Answered before the terminal is taken: no screen, nothing opened.
  if (const std::optional<std::string> text = qp::InformationRequest(state.Arguments)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const long written = qp::CurrentHost().Write(STDOUT_FILENO, rest.data(), rest.size());
      if (written <= 0) return 1;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
  }
  qp::TerminalStart();
  qp::RunQuillpost(state);
}
