// The terminal backend: shows the cell memory on the user's terminal as UTF-8
// text with SGR colours, reads its keys, and gives the terminal back on every
// way out of the program.
#pragma once

#include <string>

namespace qp {

/// Takes the terminal when standard output is one and TERM is usable; else
/// the screen lives in memory only. Installs the signal handlers.
void TerminalStart();

/// What the exit-signal handler runs before it gives the terminal back and
/// ends the program: it must be safe in a signal handler.
using ExitFlushHook = void (*)();

/// Sets the hook; nullptr for none.
void SetExitFlushHook(ExitFlushHook hook);

/// Sends the cells that changed since the last update.
void TerminalRefresh();

/// Gives the terminal back as it was found; safe to run twice and from a
/// signal handler.
void TerminalRestore();

/// True while the screen is shown on a terminal.
bool TerminalActive();

/// The bytes of the next key: one character, or NUL and a scan code; empty at
/// the end of input.
std::string TerminalReadKey();

/// Total bytes sent to the terminal so far (benchmarks).
unsigned long TerminalBytesSent();

}  // namespace qp
