/*
 * Checks the help text that UsageText returns: its first line, its nine numbered fields in order,
 * the file names and options it must mention, and the length of its lines.
 */
#include "run/usage.h"

#include <gtest/gtest.h>

#include <string>

namespace qp {
namespace {

TEST(UsageText, NamesTheCommandTheNineFieldsTheFilesTheOptionsAndTheManual) {
  const std::string text = UsageText();
  EXPECT_EQ(0u, text.find("Usage: quillpost [OPTION]... CONFIGFILE\n"));
  const char* fields[] = {"Headline",     "ConferenceName", "OutputPath",
                          "TextFileSpec", "TopLine",        "BottomLine",
                          "FrameColour",  "HeadingColour",  "BodyColour"};
  std::size_t at = 0;
  int number = 1;
  for (const char* field : fields) {
    // One line each, in the file's order.
    const std::string line = "  " + std::to_string(number++) + " " + field + " ";
    // The search resumes behind the previous match, so a field listed too early is not found.
    const std::size_t found = text.find(line, at);
    ASSERT_NE(std::string::npos, found) << field;
    at = found + line.size();
  }
  for (const char* file : {"G.NWS", ".NWS", "C.NWS", "QUILPOST.LOG", "man quillpost",
                           "--input-charset=auto|cp437|utf-8|utf-16|cp1252", "--newest-first",
                           "--list", "--wait=SECONDS", "-h, --help", "--version"}) {
    EXPECT_NE(std::string::npos, text.find(file)) << file;
  }
  // The ASSERT also guards the loop: npos + 1 is 0, which would start it over for ever.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(std::string::npos, end) << "the text ends with a line end";
    // Counts bytes, without the line end.
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace qp
