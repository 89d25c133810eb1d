#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/usage.h"

namespace qp {
namespace {

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "]";
  return text.empty() ? "(none)" : text;
}

TEST(ReadOptions, LeadingOptionsThenTheCommandTailAsItWas) {
  struct Case {
    std::vector<std::string> Arguments;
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
      {{"--input-charset=UTF-8", "X"}, {"X"}, InputCharset::Utf8, false, false, 600},
      {{"--wait=0", "X"}, {"X"}, InputCharset::Auto, false, false, 0},
      {{"--wait=007", "--wait=45", "X"}, {"X"}, InputCharset::Auto, false, false, 45},
      // Options lead: the rest is the configuration file's name, whatever it holds.
      {{"SPORTS.CFG", "--list"}, {"SPORTS.CFG", "--list"}, InputCharset::Auto, false, false, 600},
      {{"--", "--list"}, {"--list"}, InputCharset::Auto, false, false, 600},
      {{"--newest-first", "--", "--", "X"}, {"--", "X"}, InputCharset::Auto, true, false, 600},
      {{"-x.cfg"}, {"-x.cfg"}, InputCharset::Auto, false, false, 600},
      {{"-", "--help"}, {"-", "--help"}, InputCharset::Auto, false, false, 600},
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
    EXPECT_EQ("", text) << Joined(c.Arguments);
  }
}

TEST(ReadOptions, HelpAndVersionAmongTheOptions) {
  struct Case {
    std::vector<std::string> Arguments;
    CommandRequest Request;
    std::string Text;
  };
  const Case cases[] = {
      {{"--help"}, CommandRequest::Help, UsageText()},
      {{"-h"}, CommandRequest::Help, UsageText()},
      {{"--version"}, CommandRequest::Version, "quillpost 2.0.0\n"},
      {{"--help", "SPORTS.CFG"}, CommandRequest::Help, UsageText()},
      {{"--list", "-h", "SPORTS.CFG"}, CommandRequest::Help, UsageText()},
      {{"--version", "--help"}, CommandRequest::Version, "quillpost 2.0.0\n"},
      // The first that asks for something else wins.
      {{"--bogus", "--help"},
       CommandRequest::UsageError,
       "quillpost: unknown option '--bogus'; see 'quillpost --help'\n"},
  };
  for (const Case& c : cases) {
    RunState state;
    std::string text;
    EXPECT_EQ(c.Request, ReadOptions(c.Arguments, state, text)) << Joined(c.Arguments);
    EXPECT_EQ(c.Text, text) << Joined(c.Arguments);
  }
}

TEST(ReadOptions, AUsageErrorIsOneLineNamingTheOption) {
  struct Case {
    std::vector<std::string> Arguments;
    std::string Line;
  };
  const Case cases[] = {
      {{"--bogus", "SPORTS.CFG"}, "quillpost: unknown option '--bogus'; see 'quillpost --help'\n"},
      {{"--HELP"}, "quillpost: unknown option '--HELP'; see 'quillpost --help'\n"},
      {{"--newest"}, "quillpost: unknown option '--newest'; see 'quillpost --help'\n"},
      {{"--list=yes", "X"},
       "quillpost: option takes no value: '--list=yes'; see 'quillpost --help'\n"},
      {{"--input-charset=latin1", "X"},
       "quillpost: --input-charset takes auto, cp437 or utf-8, not '--input-charset=latin1'; see "
       "'quillpost --help'\n"},
      {{"--input-charset", "utf-8", "X"},
       "quillpost: --input-charset takes auto, cp437 or utf-8, not '--input-charset'; see "
       "'quillpost --help'\n"},
      {{"--wait=-1", "X"},
       "quillpost: --wait takes a whole number of seconds, not '--wait=-1'; see 'quillpost "
       "--help'\n"},
  };
  for (const Case& c : cases) {
    RunState state;
    std::string text;
    EXPECT_EQ(CommandRequest::UsageError, ReadOptions(c.Arguments, state, text))
        << Joined(c.Arguments);
    EXPECT_EQ(c.Line, text) << Joined(c.Arguments);
  }
}

TEST(ReadOptions, WaitTakesOnlyAWholeNumberOfSecondsThatFits) {
  for (const char* bad : {"--wait=", "--wait", "--wait=1.5", "--wait=+3", "--wait= 3", "--wait=3s",
                          "--wait=99999999999999999999", "--wait=2147483648"}) {
    RunState state;
    std::string text;
    EXPECT_EQ(CommandRequest::UsageError, ReadOptions({bad, "X"}, state, text)) << bad;
    EXPECT_EQ(600, state.WaitSeconds) << bad;
  }
  RunState state;
  std::string text;
  EXPECT_EQ(CommandRequest::Run, ReadOptions({"--wait=2147483647", "X"}, state, text));
  EXPECT_EQ(2147483647, state.WaitSeconds);
}

}  // namespace
}  // namespace qp
