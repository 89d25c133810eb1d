#include "run/usage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qp {
namespace {

TEST(InformationRequest, OnlyAsTheOneArgument) {
  struct Case {
    std::vector<std::string> Arguments;
    std::optional<std::string> Expected;
  };
  const Case cases[] = {
      {{"--help"}, UsageText()},
      {{"-h"}, UsageText()},
      {{"--version"}, "quillpost 2.0.0\n"},
      // Anything else is a command tail, the configuration file's name.
      {{}, std::nullopt},
      {{"SPORTS.CFG"}, std::nullopt},
      {{"--help", "SPORTS.CFG"}, std::nullopt},
      {{"SPORTS.CFG", "--version"}, std::nullopt},
      {{"--HELP"}, std::nullopt},
      {{"-help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected, InformationRequest(c.Arguments))
        << (c.Arguments.empty() ? "(none)" : c.Arguments[0]) << ", " << c.Arguments.size();
  }
}

TEST(UsageText, NamesTheCommandTheNineFieldsTheFilesAndTheManual) {
  const std::string text = UsageText();
  EXPECT_EQ(0u, text.find("Usage: quillpost CONFIGFILE\n"));
  const char* fields[] = {"Headline",   "ConferenceName", "OutputPath",   "TextFileSpec", "TopLine",
                          "BottomLine", "FrameColor",     "HeadingColor", "BodyColor"};
  std::size_t at = 0;
  int number = 1;
  for (const char* field : fields) {
    // One line each, in the file's order.
    const std::string line = "  " + std::to_string(number++) + " " + field + " ";
    const std::size_t found = text.find(line, at);
    ASSERT_NE(std::string::npos, found) << field;
    at = found + line.size();
  }
  for (const char* file : {"G.NWS", ".NWS", "C.NWS", "QUILPOST.LOG", "man quillpost"}) {
    EXPECT_NE(std::string::npos, text.find(file)) << file;
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(std::string::npos, end) << "the text ends with a line end";
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace qp
