// The dry run of --list: what a run would write, shown and not written.
#pragma once

#include <string>

#include "run/run.h"

namespace qp {

/// True when the user's locale (LC_CTYPE from the environment) has the
/// character set UTF-8; the process's own locale stays "C".
bool LocaleIsUtf8();

/// Reads the configuration and lists the articles as a run would: the three
/// news file names, then per article its date, its name and its title (as
/// UTF-8 when `utf8Titles`, else in code page 437). Opens only what a run
/// reads, and creates, changes, locks and starts nothing.
std::string ListConference(RunState& state, bool utf8Titles);

/// Runs ListConference and prints the list on standard output; a failure
/// gives the line a failed run leaves on standard error instead. The exit
/// status: 0, or 1 after a failure.
int ShowConferenceList(RunState& state);

}  // namespace qp
