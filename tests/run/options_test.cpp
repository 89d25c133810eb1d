/*
 * Checks how the command line becomes a RunState: which arguments are options, which remain to
 * name the configuration, and what text and request come back. Most tests are tables, each row run
 * through ReadOptions with a fresh state and text, so that rows cannot influence each other. A run
 * leaves the text empty; help, version and usage errors put there what is to be shown. The charset
 * names are also tested directly, through ReadCharsetName and CharsetName.
 */
#include "run/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "run/usage.h"

namespace qp {
namespace {

// Labels a failing row. The brackets make empty and blank arguments visible: "A" and "" give
// [A][], which differs from [A], and no arguments at all give (none).
std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text.empty() ? "(none)" : text;
}

// A row without options shows the defaults: Auto, both flags off, 600 seconds. When an option is
// repeated the last one counts, so --wait=007 followed by --wait=45 gives 45, and auto after cp437
// brings back Auto. Only the first "--" is taken away; a second one is an ordinary argument.
TEST(ReadOptions, OptionsAnywhereTheOtherArgumentsInTheirOrder) {
  struct Case {
    std::vector<std::string> Arguments;
    // What must be left in state.Arguments, unchanged and in order, once the options and their
    // values are taken out.
    std::vector<std::string> Rest;
    InputCharset Charset;
    bool NewestFirst;
    bool ListOnly;
    int WaitSeconds;
  };
  const Case cases[] = {
      {{}, {}, InputCharset::Auto, false, false, 600},
      {{"SPORTS.CFG"}, {"SPORTS.CFG"}, InputCharset::Auto, false, false, 600},
      {{"--newest-first", "SPORTS.CFG"}, {"SPORTS.CFG"}, InputCharset::Auto, true, false, 600},
      {{"--list", "--input-charset=utf-8", "A", "B"},
       {"A", "B"},
       InputCharset::Utf8,
       false,
       true,
       600},
      {{"--input-charset=cp437", "--input-charset=auto", "X"},
       {"X"},
       InputCharset::Auto,
       false,
       false,
       600},
      {{"--wait=0", "X"}, {"X"}, InputCharset::Auto, false, false, 0},
      {{"--wait=007", "--wait=45", "X"}, {"X"}, InputCharset::Auto, false, false, 45},
      // After the name, and between the words that make it up.
      {{"SPORTS.CFG", "--list"}, {"SPORTS.CFG"}, InputCharset::Auto, false, true, 600},
      {{"A", "--newest-first", "B", "--list"}, {"A", "B"}, InputCharset::Auto, true, true, 600},
      // Values as the next argument, and names cut short.
      {{"--input-charset", "utf-8", "X"}, {"X"}, InputCharset::Utf8, false, false, 600},
      {{"X", "--wait", "30"}, {"X"}, InputCharset::Auto, false, false, 30},
      {{"--li", "--new", "--inp", "CP1252", "--wa=5", "X"},
       {"X"},
       InputCharset::Cp1252,
       true,
       true,
       5},
      // "--" ends the options; what follows it names the file, as it is.
      {{"--", "--list"}, {"--list"}, InputCharset::Auto, false, false, 600},
      {{"X", "--", "--list", "-h"}, {"X", "--list", "-h"}, InputCharset::Auto, false, false, 600},
      {{"--newest-first", "--", "--", "X"}, {"--", "X"}, InputCharset::Auto, true, false, 600},
      // No option: "-", an empty argument, blanks.
      {{"-", "--newest-first"}, {"-"}, InputCharset::Auto, true, false, 600},
      {{"--list", ""}, {""}, InputCharset::Auto, false, true, 600},
      {{" A", "B  C", ""}, {" A", "B  C", ""}, InputCharset::Auto, false, false, 600},
      {{"--newest-first"}, {}, InputCharset::Auto, true, false, 600},
  };
  for (const Case& c : cases) {
    RunState state;
    std::string text;
    EXPECT_EQ(CommandRequest::Run, ReadOptions(c.Arguments, state, text)) << Joined(c.Arguments);
    EXPECT_EQ(c.Rest, state.Arguments) << Joined(c.Arguments);
    EXPECT_EQ(c.Charset, state.Charset) << Joined(c.Arguments);
    EXPECT_EQ(c.NewestFirst, state.NewestFirst) << Joined(c.Arguments);
    EXPECT_EQ(c.ListOnly, state.ListOnly) << Joined(c.Arguments);
    EXPECT_EQ(c.WaitSeconds, state.WaitSeconds) << Joined(c.Arguments);
    // A run has nothing to tell the user, so the text must stay empty.
    EXPECT_EQ("", text) << Joined(c.Arguments);
  }
}

// With --list after the name, a scan that stopped at X.CFG would leave ListOnly false and keep
// --list as a second argument; the last two checks would each show it.
TEST(ReadOptions, PosixlyCorrectStopsNoScanAtTheName) {
  // Set in the environment, it would make getopt_long stop at the first
  // argument that is no option, and a dry run a real one.
  const char* saved = std::getenv("POSIXLY_CORRECT");
  // Copied before setenv, which may invalidate the pointer getenv gave. After that saved serves
  // only to tell whether the variable was set.
  const std::string kept = saved != nullptr ? saved : "";
  ASSERT_EQ(0, setenv("POSIXLY_CORRECT", "1", 1));
  RunState state;
  std::string text;
  const CommandRequest request = ReadOptions({"X.CFG", "--list"}, state, text);
  // The environment belongs to the whole test process, so it is put back before any check. A
  // variable that was unset is removed, not set to an empty string, because its mere presence can
  // count.
  if (saved != nullptr) {
    setenv("POSIXLY_CORRECT", kept.c_str(), 1);
  } else {
    unsetenv("POSIXLY_CORRECT");
  }
  EXPECT_EQ(CommandRequest::Run, request);
  EXPECT_TRUE(state.ListOnly);
  EXPECT_EQ(std::vector<std::string>{"X.CFG"}, state.Arguments);
}

// Several names may lead to one charset: latin1, iso-8859-1 and windows-1252 are all read as
// Cp1252.
TEST(ReadOptions, CharsetNamesInAnyLetterCase) {
  const std::pair<const char*, InputCharset> names[] = {
      {"auto", InputCharset::Auto},           {"AUTO", InputCharset::Auto},
      {"cp437", InputCharset::Cp437},         {"CP437", InputCharset::Cp437},
      {"utf-8", InputCharset::Utf8},          {"UTF-8", InputCharset::Utf8},
      {"utf8", InputCharset::Utf8},           {"utf-16", InputCharset::Utf16},
      {"UTF16", InputCharset::Utf16},         {"cp1252", InputCharset::Cp1252},
      {"Windows-1252", InputCharset::Cp1252}, {"latin1", InputCharset::Cp1252},
      {"LATIN1", InputCharset::Cp1252},       {"iso-8859-1", InputCharset::Cp1252},
      {"ISO-8859-1", InputCharset::Cp1252},
  };
  for (const auto& [name, charset] : names) {
    RunState state;
    std::string text;
    EXPECT_EQ(CommandRequest::Run,
              ReadOptions({std::string("--input-charset=") + name, "X"}, state, text))
        << name;
    EXPECT_EQ(charset, state.Charset) << name;
  }
  // Only whole names count: a shortened "utf", a trailing blank or a bare 437 is refused, although
  // option names themselves may be cut short.
  for (const char* name : {"", "latin2", "utf", "utf-8 ", "cp-1252", "iso-8859-15", "437"}) {
    // Starts at a value none of these names could be mistaken for a default of, so the check below
    // shows that a refused name leaves the caller's charset alone.
    InputCharset charset = InputCharset::Utf16;
    EXPECT_FALSE(ReadCharsetName(name, charset)) << name;
    EXPECT_EQ(InputCharset::Utf16, charset) << name;
  }
  // The names a list shows, each read back as the charset it names.
  const std::pair<InputCharset, const char*> shown[] = {
      {InputCharset::Auto, "auto"},     {InputCharset::Cp437, "cp437"},
      {InputCharset::Utf8, "utf-8"},    {InputCharset::Utf16, "utf-16"},
      {InputCharset::Cp1252, "cp1252"},
  };
  // Both directions are checked, so a name copied from a list can be given back to
  // --input-charset.
  for (const auto& [charset, name] : shown) {
    EXPECT_EQ(name, CharsetName(charset));
    InputCharset read = InputCharset::Auto;
    EXPECT_TRUE(ReadCharsetName(name, read)) << name;
    EXPECT_EQ(charset, read) << name;
  }
}

// The scan ends at the first option that asks for something other than a run. That is why
// --version before --help gives the version, --bogus before --help gives the error, and -hx gives
// help before its x is looked at. After "--" the word --help is only an argument, and the request
// is Run.
TEST(ReadOptions, HelpAndVersionAmongTheOptions) {
  struct Case {
    std::vector<std::string> Arguments;
    CommandRequest Request;
    std::string Text;
  };
  const Case cases[] = {
      {{"--help"}, CommandRequest::Help, UsageText()},
      {{"-h"}, CommandRequest::Help, UsageText()},
      {{"--he"}, CommandRequest::Help, UsageText()},
      {{"--version"}, CommandRequest::Version, "quillpost 2.0.0\n"},
      {{"--v"}, CommandRequest::Version, "quillpost 2.0.0\n"},
      {{"--help", "SPORTS.CFG"}, CommandRequest::Help, UsageText()},
      {{"SPORTS.CFG", "--help"}, CommandRequest::Help, UsageText()},
      {{"--list", "-h", "SPORTS.CFG"}, CommandRequest::Help, UsageText()},
      {{"-hx"}, CommandRequest::Help, UsageText()},
      // The first that asks for something else wins.
      {{"--version", "--help"}, CommandRequest::Version, "quillpost 2.0.0\n"},
      {{"--bogus", "--help"},
       CommandRequest::UsageError,
       "quillpost: unknown option '--bogus'; see 'quillpost --help'\n"},
      {{"--", "--help"}, CommandRequest::Run, ""},
  };
  for (const Case& c : cases) {
    RunState state;
    std::string text;
    EXPECT_EQ(c.Request, ReadOptions(c.Arguments, state, text)) << Joined(c.Arguments);
    EXPECT_EQ(c.Text, text) << Joined(c.Arguments);
  }
}

// An unknown long option is quoted whole, with its value, but an unknown short one as its letter
// only: -x.cfg gives '-x'. A known option that was cut short is named in full, with the typed form
// quoted after it where it takes no value, as for --li=. Option names keep their letter case, so
// --HELP is unknown, although charset names do not.
TEST(ReadOptions, AUsageErrorIsOneLineNamingTheOption) {
  struct Case {
    std::vector<std::string> Arguments;
    std::string Line;
  };
  // Ends each message, and holds its only newline, so every expected text is exactly one line.
  const std::string hint = "; see 'quillpost --help'\n";
  // An option that needs a value takes the next argument whatever it looks like: --wait followed
  // by X.CFG complains about X.CFG instead of treating it as the configuration. Only with nothing
  // after it is the value reported as missing. In the last row the newline, escape and bell each
  // become a question mark.
  const Case cases[] = {
      {{"--bogus", "SPORTS.CFG"}, "quillpost: unknown option '--bogus'" + hint},
      {{"SPORTS.CFG", "--bogus=3"}, "quillpost: unknown option '--bogus=3'" + hint},
      {{"--HELP"}, "quillpost: unknown option '--HELP'" + hint},
      {{"--newest-firsts"}, "quillpost: unknown option '--newest-firsts'" + hint},
      {{"-x.cfg"}, "quillpost: unknown option '-x'" + hint},
      {{"--list=yes", "X"}, "quillpost: --list takes no value: '--list=yes'" + hint},
      {{"--li=", "X"}, "quillpost: --list takes no value: '--li='" + hint},
      {{"--help=x"}, "quillpost: --help takes no value: '--help=x'" + hint},
      {{"--input-charset=latin2", "X"},
       "quillpost: --input-charset takes auto, cp437, utf-8, utf-16 or cp1252, not 'latin2'" +
           hint},
      {{"X", "--inp", "UTF-32"},
       "quillpost: --input-charset takes auto, cp437, utf-8, utf-16 or cp1252, not 'UTF-32'" +
           hint},
      {{"X", "--input-charset"}, "quillpost: --input-charset needs a value" + hint},
      {{"--wait"}, "quillpost: --wait needs a value" + hint},
      {{"--wait=-1", "X"}, "quillpost: --wait takes a whole number of seconds, not '-1'" + hint},
      {{"--wait", "X.CFG"},
       "quillpost: --wait takes a whole number of seconds, not 'X.CFG'" + hint},
      // What the user typed stays on one line, with no control in it.
      {{"--bo\ngus\x1b]0;x\a"}, "quillpost: unknown option '--bo?gus?]0;x?'" + hint},
  };
  for (const Case& c : cases) {
    RunState state;
    std::string text;
    EXPECT_EQ(CommandRequest::UsageError, ReadOptions(c.Arguments, state, text))
        << Joined(c.Arguments);
    EXPECT_EQ(c.Line, text) << Joined(c.Arguments);
    // Holds even for rows that also give a name such as X: after a usage error no arguments are
    // handed over, so a caller finds no half-read command line in the state.
    EXPECT_TRUE(state.Arguments.empty()) << Joined(c.Arguments);
  }
}

// The value must be digits from end to end, so a sign, a blank, a fraction or a unit is refused.
// The bare --wait takes the X after it as its value and fails on that. The two long numbers are
// too large: one does not fit in 64 bits either, the other is just one above the highest int.
TEST(ReadOptions, WaitTakesOnlyAWholeNumberOfSecondsThatFits) {
  for (const char* bad : {"--wait=", "--wait", "--wait=1.5", "--wait=+3", "--wait= 3", "--wait=3s",
                          "--wait=99999999999999999999", "--wait=2147483648"}) {
    RunState state;
    std::string text;
    EXPECT_EQ(CommandRequest::UsageError, ReadOptions({bad, "X"}, state, text)) << bad;
    // The default must survive a refused value; a number cut off or wrapped round on overflow
    // would show here.
    EXPECT_EQ(600, state.WaitSeconds) << bad;
  }
  RunState state;
  std::string text;
  // The highest value of a 32-bit int is still accepted, which puts the limit exactly between this
  // and the 2147483648 refused above.
  EXPECT_EQ(CommandRequest::Run, ReadOptions({"--wait=2147483647", "X"}, state, text));
  EXPECT_EQ(2147483647, state.WaitSeconds);
}

}  // namespace
}  // namespace qp
