// The dry run of --list: what a run would write, shown and not written.
#pragma once

#include <string>
#include <string_view>

#include "run/run.h"

namespace qp {

/// True when the user's locale (LC_CTYPE from the environment) has the
/// character set UTF-8; the process's own locale stays "C".
bool LocaleIsUtf8();

/// The code page 437 text `text` as a terminal may be sent it: in UTF-8 when
/// `utf8`, else in ASCII with `?` for every byte above 127; the bytes below
/// 32 and 127, which a terminal takes as controls, as `?` in both.
std::string ShownText(std::string_view text, bool utf8);

/// Reads the configuration, opened as a run opens it, and lists the articles
/// as a run would: the three news file names, then per article its date, its
/// name, the charset it was read in and its title, each field two blanks
/// after the one before, the name blank-filled to 12 and the charset to 6;
/// every text as ShownText gives it. Opens only what a run reads, and
/// creates, changes, locks and starts nothing.
std::string ListConference(RunState& state, bool utf8Titles);

/// Runs ListConference and prints the list on standard output; a failure,
/// or a list that could not be written, gives one line on standard error
/// instead. The exit status: 0, or 1 after a failure.
int ShowConferenceList(RunState& state);

}  // namespace qp
