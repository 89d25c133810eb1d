// quillpost CONFIGFILE: builds a conference's three news files.
#include "run/run.h"
#include "screen/terminal_posix.h"

int main(int argc, char** argv) {
  qp::RunState state;
  state.Arguments.assign(argv + 1, argv + argc);
  qp::TerminalStart();
  qp::RunQuillpost(state);
}
