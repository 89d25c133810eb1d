#include "config/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

using test::WriteFile;

constexpr int kConfigChannel = 1;

std::vector<std::string> Fields(const NewsConfig& c) {
  return {c.Headline,   c.ConferenceName, c.OutputPath,    c.TextFileSpec, c.TopLine,
          c.BottomLine, c.FrameColour,    c.HeadingColour, c.BodyColour};
}

class ConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllChannels(); }

  // Reads the nine fields from a file holding `bytes`, as the run sequence
  // does at its label 200; `failure` receives the code of a failure, else 0.
  std::vector<std::string> Read(std::string_view bytes, int* failure = nullptr,
                                NewsConfig initial = {}) {
    WriteFile("SPORTS.CFG", bytes);
    LabelScope scope(200);
    NewsConfig config = std::move(initial);
    const std::optional<Failure> raised = test::FailureOf([&] {
      OpenChannel(kConfigChannel, "SPORTS.CFG", ChannelMode::Input);
      ReadNewsConfig(kConfigChannel, config);
    });
    if (raised) {
      if (failure == nullptr)
        ADD_FAILURE() << "failure " << FailureNumber(raised->Code) << " at " << raised->Line;
      EXPECT_EQ(200, raised->Line);
    }
    if (failure != nullptr) *failure = raised ? FailureNumber(raised->Code) : 0;
    CloseChannels({kConfigChannel});
    return Fields(config);
  }

  test::ScopedTempDir dir_;
};

const std::string Hyphens(79, '-');
const std::string Equals(79, '=');
const std::vector<std::string> Example = {"Weekly News", "SPORTS",   "C:\\BBS\\NEWS\\",
                                          "*.TXT",       Hyphens,    Equals,
                                          "0;36m",       "1;37;44m", "0;37m"};

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST_F(ConfigTest, NineLinesOrOneLineOfCommasGiveTheSameFields) {
  EXPECT_EQ(Example, Read(Lines(Example)));

  std::string one_line;
  for (const std::string& field : Example) one_line += (one_line.empty() ? "" : ",") + field;
  EXPECT_EQ(Example, Read(one_line + "\r\n"));
  // The same, quoted, with blanks around the commas and no line end at all.
  std::string quoted;
  for (const std::string& field : Example)
    quoted += (quoted.empty() ? "\"" : " , \"") + field + "\"";
  EXPECT_EQ(Example, Read(quoted));
  // Fields shared out over lines in any grouping.
  EXPECT_EQ(Example, Read("Weekly News,SPORTS\r\nC:\\BBS\\NEWS\\\r\n*.TXT," + Hyphens + "," +
                          Equals + "\r\n0;36m,1;37;44m,0;37m\r\n"));
}

TEST_F(ConfigTest, BlanksAndQuotes) {
  struct Case {
    std::string TopLine;  // the fifth line as written
    std::string Expected;
  } cases[] = {
      {"   -----  ", "-----"},
      {"\"   -----  \"", "   -----  "},
      {"\t \t-----\t", "-----\t"},
      {"\"\"", ""},
      {"", ""},
      {"      ", ""},
      {"A\"B\"C", "A\"B\"C"},  // a quote that is not first is ordinary
      {"\t\"AB\"CD", "AB"},    // a quote behind a tab: its text, the rest of the field dropped
      {"\"A,B\"", "A,B"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = Example;
    lines[4] = c.TopLine;
    std::vector<std::string> expected = Example;
    expected[4] = c.Expected;
    EXPECT_EQ(expected, Read(Lines(lines))) << "top line \"" << c.TopLine << "\"";
  }
}

TEST_F(ConfigTest, QuotedFieldFollowedByTextOnItsLine) {
  // The closing quote ends the headline; SPORTS begins the next field.
  std::vector<std::string> lines(Example.begin() + 2, Example.end());
  EXPECT_EQ(Example, Read("\"Weekly News\"SPORTS\r\n" + Lines(lines)));
  // A quoted value may span lines; its CR LF belongs to it.
  std::vector<std::string> expected = Example;
  expected[0] = "Weekly\r\nNews";
  EXPECT_EQ(expected, Read("\"Weekly\r\nNews\"\r\n" + Lines({Example.begin() + 1, Example.end()})));
}

TEST_F(ConfigTest, TooFewFieldsFailWith62AfterTheFieldsBeforeTheMissingOne) {
  NewsConfig before;
  before.Headline = "old";
  before.BodyColour = "0m";
  std::vector<std::string> eight_read = Example;
  eight_read[8] = "0m";
  struct Case {
    std::string Bytes;
    std::vector<std::string> Expected;
  } cases[] = {
      {"", Fields(before)},
      {"   ", Fields(before)},
      {Lines({Example.begin(), Example.begin() + 8}), eight_read},
      {"a,b,c,d,e,f,g,h", {"a", "b", "c", "d", "e", "f", "g", "h", "0m"}},
      {Lines({Example.begin(), Example.begin() + 8}) + "\x1A"
                                                       "0;37m\r\n",
       eight_read},
      {"Weekly News\r\nSPORTS\r\n", {"Weekly News", "SPORTS", "", "", "", "", "", "", "0m"}},
  };
  for (const Case& c : cases) {
    int failure = 0;
    EXPECT_EQ(c.Expected, Read(c.Bytes, &failure, before)) << c.Bytes.size() << " bytes";
    EXPECT_EQ(62, failure) << c.Bytes.size() << " bytes";
  }
}

TEST_F(ConfigTest, WhatFollowsTheNinthFieldIsNeverRead) {
  EXPECT_EQ(Example, Read(Lines(Example) + "tenth line\r\n"));
  EXPECT_EQ(Example, Read(Lines(Example) + "\"unclosed"));
  // The last field needs no line end; a line ending in a comma gives one
  // more, empty, field.
  std::string last_open = Lines(Example);
  last_open.resize(last_open.size() - 2);
  EXPECT_EQ(Example, Read(last_open));
  std::vector<std::string> expected = Example;
  expected[8] = "";
  EXPECT_EQ(expected, Read(Lines({Example.begin(), Example.begin() + 7}) + "1;37;44m,\r\n"));
}

TEST_F(ConfigTest, AwkwardBytes) {
  std::vector<std::string> lines = Example;
  std::vector<std::string> expected = Example;

  // NUL bytes are dropped, quoted or not.
  lines[0] = std::string("Wee\0kly News\0", 13);
  lines[1] = std::string("\"SP\0ORTS\"", 9);
  expected[0] = "Weekly News";
  EXPECT_EQ(expected, Read(Lines(lines)));

  // In a file whose first line ends in CR LF a lone LF does not end an
  // unquoted field: lines run together up to the next CR or comma.
  lines = Example;
  expected = Example;
  EXPECT_EQ(expected, Read(Lines({Example[0]}) + "SPO\nRTS\r\n" +
                           Lines({Example.begin() + 2, Example.end()})));
  // A file saved with LF line ends reads as the same fields.
  int failure = 0;
  std::string lf_only;
  for (const std::string& field : Example) lf_only += field + "\n";
  EXPECT_EQ(expected, Read(lf_only, &failure));
  EXPECT_EQ(0, failure);

  // Ctrl-Z ends the data; what follows is never read.
  EXPECT_EQ(Example, Read(Lines(Example).substr(0, Lines(Example).size() - 2) + "\x1A"
                                                                                "garbage\r\n"));

  // Code page 437 graphics and values as long as a text can be pass unchanged.
  lines = Example;
  lines[4] = std::string("\xC9\xCD\xCD\xBB");
  lines[5] = std::string(kLongestConfigField, '\xB0');
  EXPECT_EQ(lines, Read(Lines(lines)));
}

TEST_F(ConfigTest, AFieldLongerThanATextFailsWith14ReadNoFurther) {
  const std::size_t most = kLongestConfigField;
  struct Case {
    const char* Label;
    std::string TopLine;  // as written
    int Failure;          // 0: read, with a value of ValueSize bytes
    std::size_t ValueSize;
  } cases[] = {
      {"unquoted, as long as a text", std::string(most, '-'), 0, most},
      {"unquoted, one byte more", std::string(most + 1, '-'), 14, 0},
      {"the blanks around it count", "  " + std::string(most - 4, '-') + "  ", 0, most - 4},
      {"the blanks around it count, one more", "  " + std::string(most - 3, '-') + "  ", 14, 0},
      {"quoted, as long as a text", "\"" + std::string(most, '-') + "\"", 0, most},
      {"quoted, one byte more", "\"" + std::string(most + 1, '-') + "\"", 14, 0},
      {"NULs do not count", std::string(most, '-') + std::string(100000, '\0'), 0, most},
      {"a line of ten megabytes", std::string(10 << 20, '-'), 14, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = Example;
    lines[4] = c.TopLine;
    test::FaultHost host;
    test::ScopedHost scoped(host);
    std::size_t reads = 0;
    host.SetBeforeCall([&](test::HostCall call, const std::string&) {
      if (call == test::HostCall::Read) ++reads;
    });
    int failure = 0;
    const std::vector<std::string> fields = Read(Lines(lines), &failure);
    EXPECT_EQ(c.Failure, failure) << c.Label;
    if (failure == 0) {
      EXPECT_EQ(c.ValueSize, fields[4].size()) << c.Label;
    } else {
      // Read up to the byte too many: a few blocks, never the rest of the line.
      EXPECT_LE(reads, 4u) << c.Label;
    }
  }
}

TEST(TranslateNewsConfig, TranslatesTheShownTextsAndKeepsNamesAndColours) {
  NewsConfig config{"Caf\xC3\xA9 News", "Caf\xC3\xA9",      "NEWS\xC3\xA9\\",
                    "*.T\xC3\xA9",      "\xE2\x80\x94 Top", "\xE2\x95\x90 End",
                    "0;36m\xC3\xA9",    "1;37;44m",         "0;37m"};
  const NewsConfig read = config;
  TranslateNewsConfig(config, InputCharset::Utf8);
  EXPECT_EQ(
      (std::vector<std::string>{"Caf\x82 News", "Caf\xC3\xA9", "NEWS\xC3\xA9\\", "*.T\xC3\xA9",
                                "- Top", "\xCD End", "0;36m\xC3\xA9", "1;37;44m", "0;37m"}),
      Fields(config));
  config = read;
  TranslateNewsConfig(config, InputCharset::Cp437);
  EXPECT_EQ(Fields(read), Fields(config));

  NewsConfig windows{
      "Caf\xE9 Gr\xF6\xDF"
      "e \x93News\x94 \x97 2026",
      "CAF\xC9",
      "",
      "",
      "",
      "",
      "",
      "",
      ""};
  TranslateNewsConfig(windows, InputCharset::Cp1252);
  EXPECT_EQ(
      "Caf\x82 Gr\x94\xE1"
      "e \"News\" - 2026",
      windows.Headline);
  EXPECT_EQ("CAF\xC9", windows.ConferenceName);
}

}  // namespace
}  // namespace qp
