// Reading an input channel: the end-of-data test, field and line input, a
// line copied into an output channel, and a look at the data ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qp {

/// True when the input channel has no data byte left; consumes nothing.
bool ChannelAtEnd(int number);

/// The next field by the field-input rules. A field whose bytes (its blanks,
/// its value and what follows it up to its end; NULs aside) run on past
/// `longest` fails with 14 at the first byte too many, read no further.
std::string ReadField(int number, std::size_t longest = SIZE_MAX);

/// The next line by the line-input rules.
std::string ReadLine(int number);

/// Reads the next line of input channel `from` by the line-input rules and
/// prints it on `to` behind the tab stop TAB(`tab`), as a ReadLine(from)
/// followed by TabTo(to, tab) and PrintText would, without a text between.
void CopyLine(int from, int to, int tab);

/// Copies every line left on input channel `from` to `to`, each behind the
/// tab stop TAB(`tab`) and ended there, as CopyLine and EndLine line by line
/// would until ChannelAtEnd.
void CopyLines(int from, int to, int tab);

/// Shows the data that input channel `number` has not delivered yet (its
/// bytes before the first Ctrl-Z) to `look`, block by block, consuming none;
/// `look` returns false to stop. A regular file is read again at its offsets,
/// a block at a time; any other input can be read only once, so of it only as
/// much as the read buffer holds is shown. True when the data were shown to
/// their end.
bool LookAtData(int number, const std::function<bool(std::string_view)>& look);

/// Makes the channel deliver, from then on, the text that `convert` makes of
/// the bytes it has not delivered yet, Ctrl-Z bytes included: `convert` is
/// given them block by block to append their text to its second argument,
/// and once more with no bytes at their end. The text's first Ctrl-Z ends its
/// data; its first line end tells its line ends when the channel has
/// delivered no byte yet (else they stay as the first line end read told).
void ConvertChannelData(int number,
                        const std::function<void(std::string_view, std::string&)>& convert);

/// Consumes `prefix` (no Ctrl-Z in it) when the input channel's next data
/// bytes are exactly it; true then.
bool SkipDataPrefix(int number, std::string_view prefix);

}  // namespace qp
