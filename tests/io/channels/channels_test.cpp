#include "io/channels/channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels_internal.h"
#include "io/host/host.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::FailureCodeOf;
using test::FailureNumberOf;
using test::HostCall;
using test::ReadFile;
using test::WriteFile;

bool IsOpen(int number) {
  // Reading the end-of-file test of a closed number is 52; of an open
  // channel anything else.
  return FailureCodeOf([&] { ChannelAtEnd(number); }) != FailureCode::BadFileNameOrNumber;
}

class ChannelsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetHost(nullptr);
    // A channel a test left open goes, whatever its close raises.
    test::FailureOf([] { CloseAllChannels(); });
  }

  // What channel 2, opened for Output, writes for `action`.
  std::string Printed(const std::function<void()>& action) {
    OpenChannel(2, "OUT.TXT", ChannelMode::Output);
    action();
    CloseChannels({2});
    return ReadFile("OUT.TXT");
  }

  test::ScopedTempDir dir_;
};

// The same channels on a file system in memory: files of other owners
// without root, and thousands of files without the disk.
class ChannelsInMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A channel a test left open goes, whatever its close raises.
    test::FailureOf([] { CloseAllChannels(); });
  }

  std::string Printed(const std::function<void()>& action) {
    OpenChannel(2, "OUT.TXT", ChannelMode::Output);
    action();
    CloseChannels({2});
    return host_.Contents("OUT.TXT");
  }

  test::MemoryHost host_;
  test::ScopedHost installed_{host_};
};

// ---------------------------------------------------------------- input

TEST_F(ChannelsTest, FieldAndLineInput) {
  enum Kind { Field, Line };
  struct Case {
    std::string bytes;
    Kind kind;
    std::vector<std::string> reads;  // every read until the end of data
  };
  const std::string q = "\"";
  const Case cases[] = {
      {"  ABC , DEF\r\nGHI\r\n", Field, {"ABC", "DEF", "GHI"}},
      {q + "NAME.TXT    " + q + q + "12-31-1992" + q + "\r\nX\r\n",
       Field,
       {"NAME.TXT    ", "12-31-1992", "X"}},
      {q + "A,B" + q + "\r\n", Field, {"A,B"}},
      {q + "A\r\nB" + q, Field, {"A\r\nB"}},
      {"\r\n   \r\nX\r\n", Field, {"", "", "X"}},
      {"A,\r\n", Field, {"A", ""}},
      {"ABC\nDEF\r\n", Field, {"ABCDEF"}},
      {"ABC\nDEF\r\n", Line, {"ABC\nDEF"}},
      {"  ABC\r\n", Line, {"  ABC"}},
      {"  ABC\r\n", Field, {"ABC"}},
      {"ABC\r\n\x1AXYZ\r\n", Line, {"ABC"}},
      {"ABC\r\n\x1AXYZ\r\n", Field, {"ABC"}},
      {"LAST", Line, {"LAST"}},
      {"LAST", Field, {"LAST"}},
      {"\x1A", Line, {}},
      {"   ", Line, {"   "}},
      // A bare LF runs lines together; a CR right behind it goes with it.
      {"A\n\rB\r\nC", Field, {"AB", "C"}},
      {"A\n\rB\r\nC", Line, {"A\n\rB", "C"}},
      {"A\r\rB\r", Line, {"A", "", "B"}},
      // Only a CR right behind the LFs goes with them: one after other bytes,
      // after a dropped NUL or after a CR that went with a LF ends the field.
      {"ABC\nDEF\r\nGHI\r\n", Field, {"ABCDEF", "GHI"}},
      {"ABC\nDEF\r\nGHI\r\n", Line, {"ABC\nDEF", "GHI"}},
      {"A\n\n\rB,C\r\n", Field, {"AB", "C"}},
      {"A\n\n\rB,C\r\n", Line, {"A\n\n\rB,C"}},
      {"A\n\r\rB\r\n", Field, {"A", "B"}},
      {"A\n\r\rB\r\n", Line, {"A\n\r", "B"}},
      {std::string("A\n\0\rB\r\n", 7), Field, {"A", "B"}},
      {std::string("A\n\0\rB\r\n", 7), Line, {"A\n", "B"}},
      {"\n  AB \r\n", Field, {"AB"}},
      {"\n\rAB\r\n", Field, {"AB"}},
      // Only blanks are skipped before a field: behind a LF a quote opens no
      // quoted field, so a comma ends it.
      {"\n" + q + "A,B" + q + "\r\n", Field, {"A", "B" + q}},
      {"AB\n", Field, {"AB"}},
      {"AB\n", Line, {"AB\n"}},
      // A LF behind a closing quote is left for the next field, which drops it.
      {q + "AB" + q + "\nCD\r\n", Field, {"AB", "CD"}},
      {q + "AB" + q + "\n\r\nCD\r\n", Field, {"AB", "CD"}},
      {q + "AB" + q + "  \r\nCD\r\n", Field, {"AB", "CD"}},
      {q + "A\nB" + q + "\r\n", Field, {"A\nB"}},
      {std::string("A\0B\r\n", 5), Field, {"AB"}},
      {std::string("A\0B\r\n", 5), Line, {"AB"}},
      {std::string("\"A\0B\"\r\n", 7), Field, {"AB"}},
      // Behind a closing quote: blanks skipped, anything else starts the next field.
      {q + "AB" + q + "  CD\r\n", Field, {"AB", "CD"}},
      {q + "AB" + q + "  ,CD\r\n", Field, {"AB", "CD"}},
      {q + "ABC", Field, {"ABC"}},
      // Unquoted: leading blanks and tabs go, trailing blanks go, trailing tabs stay.
      {"\t AB \t  ,\r\n", Field, {"AB \t", ""}},
      {"\t" + q + "AB" + q + "CD,E\r\n", Field, {"AB", "E"}},
      {"\t" + q + "AB\r\n", Field, {"AB"}},
      {q + "A" + q + ",B\r\n", Line, {q + "A" + q + ",B"}},
      {"\r\n\r\n", Line, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes) + (c.kind == Field ? " by field" : " by line"));
    // Behind a first line that ends in CR LF: the rules of a DOS text.
    WriteFile("IN.TXT", "DOS\r\n" + c.bytes);
    OpenChannel(3, "IN.TXT", ChannelMode::Input);
    EXPECT_EQ("DOS", ReadLine(3));
    for (const std::string& expected : c.reads) {
      EXPECT_FALSE(ChannelAtEnd(3));
      EXPECT_EQ(expected, c.kind == Field ? ReadField(3) : ReadLine(3));
    }
    EXPECT_TRUE(ChannelAtEnd(3));
    EXPECT_EQ(FailureCode::InputPastEndOfFile, FailureCodeOf([] { ReadField(3); }));
    EXPECT_EQ(FailureCode::InputPastEndOfFile, FailureCodeOf([] { ReadLine(3); }));
    CloseChannels({3});
  }
}

TEST_F(ChannelsTest, LinuxTextsEndTheirLinesWithLf) {
  enum Kind { Field, Line };
  struct Case {
    std::string bytes;
    Kind kind;
    std::vector<std::string> reads;
  };
  const std::string q = "\"";
  const std::string long_line(20000, 'x');  // the first line end lies beyond the first read
  const Case cases[] = {
      {"ABC\nDEF\n", Line, {"ABC", "DEF"}},
      {"ABC\nDEF\n", Field, {"ABC", "DEF"}},
      {"  ABC ,DEF\nGHI", Field, {"ABC", "DEF", "GHI"}},
      {q + "A,B" + q + "  \nC\n", Field, {"A,B", "C"}},
      {q + "A\nB" + q + "\nC\n", Field, {"A\nB", "C"}},
      {"\n\nA\n", Line, {"", "", "A"}},
      {"\n\nA\n", Field, {"", "", "A"}},
      // CR LF and a lone CR still end a line of a Linux text.
      {"A\nB\r\nC\rD\n", Line, {"A", "B", "C", "D"}},
      {std::string("A\0B\nC\x1A\n", 8), Line, {"AB", "C"}},
      {long_line + "\nB\n", Line, {long_line, "B"}},
      // The first line end decides: behind a CR a bare LF stays in the line.
      {"A\r\nB\nC\r\n", Line, {"A", "B\nC"}},
      {"A\rB\nC\r\n", Field, {"A", "BC"}},
      {long_line + "\r\nB\nC", Line, {long_line, "B\nC"}},
      // A Ctrl-Z before any line end leaves the DOS rules; nothing behind it counts.
      {"AB\x1A\nCD\n", Line, {"AB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 40)) +
                 (c.kind == Field ? " by field" : " by line"));
    WriteFile("IN.TXT", c.bytes);
    OpenChannel(3, "IN.TXT", ChannelMode::Input);
    for (const std::string& expected : c.reads) {
      EXPECT_FALSE(ChannelAtEnd(3));
      EXPECT_EQ(expected, c.kind == Field ? ReadField(3) : ReadLine(3));
    }
    EXPECT_TRUE(ChannelAtEnd(3));
    CloseChannels({3});
  }
}

TEST_F(ChannelsTest, CopiedLinesAreWrittenWithCrLf) {
  WriteFile("IN.TXT", "one\ntwo\tcol\n\nend");
  OpenChannel(3, "IN.TXT", ChannelMode::Input);
  OpenChannel(2, "OUT.TXT", ChannelMode::Output);
  while (!ChannelAtEnd(3)) {
    CopyLine(3, 2, 3);
    EndLine(2);
  }
  CloseChannels({2, 3});
  EXPECT_EQ("  one\r\n  two\tcol\r\n  \r\n  end\r\n", ReadFile("OUT.TXT"));
}

TEST_F(ChannelsInMemoryTest, CopiedLinesCountTheirColumnByteForByte) {
  // Lines of 0 to 40 bytes with a control byte, a graphics byte or none at
  // each place, so that every place within a run of eight bytes is met: the
  // TAB behind the copy pads to the column that each byte's count gives.
  for (const char odd : {'\t', '\x01', '\x1B', '\xBA', 'x'}) {
    for (int length = 0; length <= 40; ++length) {
      for (int at = 0; at <= length; ++at) {
        std::string line;
        for (int i = 0; i < length; ++i) line += static_cast<char>('a' + i % 26);
        if (at < length) line[static_cast<std::size_t>(at)] = odd;
        int column = 1;  // the blank of TAB(2)
        for (const char c : line) column += static_cast<unsigned char>(c) >= 32 ? 1 : 0;
        SCOPED_TRACE(::testing::PrintToString(line));
        host_.WriteFile("IN.TXT", line + "\r\nNEXT\r\n");
        OpenChannel(3, "IN.TXT", ChannelMode::Input);
        EXPECT_EQ(" " + line + std::string(static_cast<std::size_t>(59 - column), ' ') + "|",
                  Printed([] {
                    CopyLine(3, 2, 2);
                    TabTo(2, 60);
                    PrintText(2, "|");
                  }));
        EXPECT_EQ("NEXT", ReadLine(3));
        CloseChannels({3});
      }
    }
  }
}

TEST_F(ChannelsTest, InputReadsWhatTheFileHoldsWhenFirstRead) {
  // A file that grows between its open and its first read is read whole; so
  // is one whose size is that of a whole number of reads.
  WriteFile("GROW.TXT", "A\r\n");
  OpenChannel(1, "GROW.TXT", ChannelMode::Input);
  WriteFile("GROW.TXT", "A\r\nMORE\r\n");
  EXPECT_EQ("A", ReadLine(1));
  EXPECT_EQ("MORE", ReadLine(1));
  EXPECT_TRUE(ChannelAtEnd(1));
  CloseChannels({1});
  for (const std::size_t size : {std::size_t{16384}, std::size_t{16385}, std::size_t{32768}}) {
    const std::string line(size - 3, 'x');
    WriteFile("EXACT.TXT", line + "\r\nZ");
    OpenChannel(1, "EXACT.TXT", ChannelMode::Input);
    EXPECT_EQ(line, ReadLine(1));
    EXPECT_EQ("Z", ReadLine(1));
    EXPECT_TRUE(ChannelAtEnd(1));
    CloseChannels({1});
  }
}

TEST_F(ChannelsTest, NoFieldLeft) {
  WriteFile("EMPTY.TXT", "");
  OpenChannel(1, "EMPTY.TXT", ChannelMode::Input);
  EXPECT_TRUE(ChannelAtEnd(1));
  EXPECT_EQ(FailureCode::InputPastEndOfFile, FailureCodeOf([] { ReadField(1); }));
  EXPECT_EQ(FailureCode::InputPastEndOfFile, FailureCodeOf([] { ReadLine(1); }));

  // Blanks are data, but no field: the read skips them and finds the end.
  WriteFile("BLANKS.TXT",
            "   \x1A"
            "A");
  OpenChannel(2, "BLANKS.TXT", ChannelMode::Input);
  EXPECT_FALSE(ChannelAtEnd(2));
  EXPECT_EQ(FailureCode::InputPastEndOfFile, FailureCodeOf([] { ReadField(2); }));
  EXPECT_TRUE(ChannelAtEnd(2));
}

TEST_F(ChannelsTest, ReadsAcrossBufferBoundaries) {
  // CR at byte 511 and its LF at byte 512; a Ctrl-Z in the third block.
  const std::string first(511, 'A');
  const std::string second(600, 'B');
  WriteFile("IN.TXT", first + "\r\n" + second +
                          "\r\nC\x1A"
                          "D\r\n");
  OpenChannel(1, "IN.TXT", ChannelMode::Input);
  EXPECT_EQ(first, ReadLine(1));
  EXPECT_EQ(second, ReadField(1));
  EXPECT_EQ("C", ReadLine(1));
  EXPECT_TRUE(ChannelAtEnd(1));
}

TEST_F(ChannelsTest, LineInputOverManyReads) {
  // Lines of every length from 0 to 299, so that the reads of a 45 KB file
  // end inside runs, between CR and LF, and next to dropped and kept bytes.
  std::string bytes;
  std::vector<std::string> lines;
  for (int length = 0; length < 300; ++length) {
    std::string line;
    for (int i = 0; i < length; ++i) line += static_cast<char>('a' + (length + i) % 26);
    std::string written = line;
    const std::size_t middle = line.size() / 2;
    if (length % 7 == 3) {
      written.insert(middle, 1, '\0');  // dropped
    } else if (length % 11 == 5) {
      line.insert(middle, "\n");  // a LF without CR is kept
      written = line;
    } else if (length % 13 == 6) {
      line.insert(middle, "\n\n\r");  // and so is a CR right behind it
      written = line;
    }
    // A CR alone ends a line as well; the byte after it stays.
    bytes += written + (length % 5 == 4 ? "\r" : "\r\n");
    lines.push_back(line);
  }
  WriteFile("MANY.TXT", bytes);
  OpenChannel(1, "MANY.TXT", ChannelMode::Input);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_FALSE(ChannelAtEnd(1)) << "line " << i;
    ASSERT_EQ(lines[i], ReadLine(1)) << "line " << i;
  }
  EXPECT_TRUE(ChannelAtEnd(1));
}

TEST_F(ChannelsTest, MegabyteFieldsAndLinesReadWhole) {
  const std::string big(3 * 1024 * 1024 + 7, 'X');
  WriteFile("BIG.TXT", big + ",Y\r\n" + big + "\r\n");
  OpenChannel(1, "BIG.TXT", ChannelMode::Input);
  EXPECT_EQ(big, ReadField(1));
  EXPECT_EQ("Y", ReadField(1));
  EXPECT_EQ(big, ReadLine(1));
  EXPECT_TRUE(ChannelAtEnd(1));
}

TEST_F(ChannelsTest, EndOfDataStaysReached) {
  WriteFile("GROW.TXT", "A\r\n");
  OpenChannel(1, "GROW.TXT", ChannelMode::Input);
  EXPECT_EQ("A", ReadLine(1));
  EXPECT_TRUE(ChannelAtEnd(1));
  WriteFile("GROW.TXT", "A\r\nMORE\r\n");
  EXPECT_TRUE(ChannelAtEnd(1));
  EXPECT_EQ(FailureCode::InputPastEndOfFile, FailureCodeOf([] { ReadLine(1); }));
}

TEST_F(ChannelsTest, FieldValueWithBlanksOpensTheNamedFile) {
  WriteFile("NAME.TXT", "BODY\r\n");
  WriteFile("LIST.DAT", "\"NAME.TXT    \"\"12-31-1992\"\r\n");
  OpenChannel(4, "LIST.DAT", ChannelMode::Input);
  const std::string name = ReadField(4);
  OpenChannel(3, name, ChannelMode::Input);
  EXPECT_EQ("BODY", ReadLine(3));
}

// ---------------------------------------------------------------- output

TEST_F(ChannelsInMemoryTest, CopyLinesIsCopyLineAndEndLineUntilTheEnd) {
  // Texts of the bytes the line rules look at (CR, LF, NUL, Ctrl-Z), a tab,
  // a graphics byte and letters, in runs that fall at every place of a
  // sixteen-byte chunk; lines longer than the read and the output buffers;
  // DOS and Linux texts; plain lines of every length up to 200 and many
  // short ones, so that their ends fall at every place of a 64-byte window
  // and they come short of the copy of a usual line and run past it. Each
  // is copied both ways behind a column before the tab stop and one past
  // it, for a lead of a few blanks and one of more than eight.
  const std::string alphabet = std::string("\r\n\0\x1A\t\xBA", 6) + "abcdefghij";
  std::vector<std::string> texts = {"",
                                    "one",
                                    "one\r\ntwo\r\n",
                                    "a\nb\r\n",
                                    "a\n\rb\r\nc",
                                    "\n\nx\r\n",
                                    std::string(70000, 'y') + "\r\nz",
                                    std::string(200000, '\0') + "q\r\n"};
  for (const std::string_view end : {"\r\n", "\n", "\r"}) {
    // Lines of every length up to 200, then many short ones.
    std::string plain = end == "\n" ? "first\n" : "";
    for (std::size_t n = 0; n <= 700; ++n) {
      const std::size_t length = n <= 200 ? n : n * 7 % 11;
      std::string line;
      for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + (i + n) % 26);
      if (length > 3) line[length / 3] = '\t';
      if (length > 5) line[length / 2] = '\xBA';
      plain += line;
      plain += end;
    }
    texts.push_back(plain);
  }
  std::uint32_t seed = 1992;
  for (int n = 0; n < 300; ++n) {
    std::string text;
    const int length = n < 200 ? n % 60 : 5000 + n * 37;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Mostly letters, so that runs of every length come between the others.
      const std::uint32_t pick = (seed >> 16) % 40;
      text += pick < alphabet.size() ? alphabet[pick] : static_cast<char>('a' + pick % 26);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (const auto& [lead, tab] :
         {std::pair{std::string(), 4}, std::pair{std::string(9, '-'), 4},
          std::pair{std::string(), 12}, std::pair{std::string(9, '-'), 12}}) {
      SCOPED_TRACE(::testing::PrintToString(text.substr(0, 60)) + " behind " +
                   std::to_string(lead.size()) + ", TAB(" + std::to_string(tab) + ")");
      host_.WriteFile("IN.TXT", text);
      OpenChannel(3, "IN.TXT", ChannelMode::Input);
      const std::string line_by_line = Printed([&] {
        PrintText(2, lead);
        while (!ChannelAtEnd(3)) {
          CopyLine(3, 2, tab);
          EndLine(2);
        }
        PrintText(2, "|");
      });
      CloseChannels({3});
      OpenChannel(3, "IN.TXT", ChannelMode::Input);
      EXPECT_EQ(line_by_line, Printed([&] {
                  PrintText(2, lead);
                  CopyLines(3, 2, tab);
                  PrintText(2, "|");
                }));
      EXPECT_TRUE(ChannelAtEnd(3));
      CloseChannels({3});
    }
  }
}

TEST_F(ChannelsInMemoryTest, PrintedTextCountsItsColumnByteForByte) {
  // Each byte value at each place of an eight-byte word, in texts of up to
  // 24 bytes, one per line: a TAB behind the text pads to the column its
  // bytes give.
  for (int value = 0; value < 256; ++value) {
    if (value == '\r') continue;  // goes back to column 0, counted apart
    std::string expected;
    std::vector<std::string> texts;
    for (int length = 1; length <= 24; length += 7) {
      for (int at = 0; at < length; ++at) {
        std::string text(static_cast<std::size_t>(length), 'x');
        text[static_cast<std::size_t>(at)] = static_cast<char>(value);
        const int column = length - (value < 32 ? 1 : 0);
        expected += text + std::string(static_cast<std::size_t>(40 - column), ' ') + "|\r\n";
        texts.push_back(text);
      }
    }
    EXPECT_EQ(expected, Printed([&] {
                for (const std::string& text : texts) {
                  PrintText(2, text);
                  TabTo(2, 41);
                  PrintText(2, "|");
                  EndLine(2);
                }
              }))
        << "byte " << value;
  }
}

TEST_F(ChannelsTest, ColumnCounting) {
  struct Case {
    std::string printed;
    int tab;
    std::string padding;  // what the TAB writes behind the printed bytes
  };
  const Case cases[] = {
      {"\x1B[1;33m", 8, " "},  // column 6
      {"\xBA", 3, " "},        // column 1: graphics count
      {"AB\n\t\x1B\x01"
       "C",
       5, " "},                              // control bytes leave the column
      {"ABCDE\rXY", 4, " "},                 // CR goes back to 0
      {std::string(300, 'x'), 46, " "},      // 300 = 44 after the wrap
      {std::string(256, 'x'), 1, ""},        // 256 wraps to column 0
      {std::string(255, 'x'), 256, "\r\n"},  // 255 is behind TAB(256)'s column 0
      {"", 2, " "},                          // an empty text changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.printed) + " then TAB(" + std::to_string(c.tab) + ")");
    EXPECT_EQ(c.printed + c.padding, Printed([&] {
                PrintText(2, c.printed);
                TabTo(2, c.tab);
              }));
  }
}

TEST_F(ChannelsTest, TabRule) {
  struct Case {
    int column;
    int tab;
    std::string written;
  };
  const Case cases[] = {
      {0, 2, " "},         {0, 77, std::string(76, ' ')},
      {0, 1, ""},          {0, 0, ""},
      {0, -40, ""},        {10, 5, "\r\n    "},
      {10, 11, ""},        {10, 12, " "},
      {0, 256, ""},        {3, 256, "\r\n"},
      {0, 257, " "},       {0, 32767, std::string(32766 % 255, ' ')},
      {5, -32768, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TAB(" + std::to_string(c.tab) + ") at column " + std::to_string(c.column));
    const std::string lead(static_cast<std::size_t>(c.column), 'x');
    EXPECT_EQ(lead + c.written, Printed([&] {
                PrintText(2, lead);
                TabTo(2, c.tab);
              }));
  }
}

TEST_F(ChannelsTest, EndLineAndLongLines) {
  const std::string line(300, 'L');
  EXPECT_EQ(line + "\r\nAB\r\n   X", Printed([&] {
              PrintText(2, line);
              EndLine(2);
              PrintText(2, "AB");
              EndLine(2);
              TabTo(2, 4);  // column 0 after the line end
              PrintText(2, "X");
            }));
}

TEST_F(ChannelsTest, OutputReplacesTheOldContents) {
  WriteFile("OLD.TXT", std::string(2000, 'o'));
  OpenChannel(2, "old.txt", ChannelMode::Output);
  PrintText(2, "HI");
  CloseChannels({2});
  EXPECT_EQ("HI", ReadFile("OLD.TXT"));
  EXPECT_FALSE(fs::exists("old.txt"));

  OpenChannel(2, "OLD.TXT", ChannelMode::Output);
  CloseChannels({2});
  EXPECT_EQ("", ReadFile("OLD.TXT"));
}

TEST_F(ChannelsTest, NewFileIsCreatedUpperCase) {
  OpenChannel(2, "news.nws", ChannelMode::Output);
  PrintText(2, "N");
  CloseChannels({2});
  EXPECT_EQ("N", ReadFile("NEWS.NWS"));
  EXPECT_FALSE(fs::exists("news.nws"));
}

TEST_F(ChannelsInMemoryTest, AppendPosition) {
  auto nuls = [](std::size_t n) { return std::string(n, '\0'); };
  struct Case {
    const char* label;
    bool exists;
    std::string before;
    std::string after;  // with "NEW" appended
  };
  const std::string tail_z = std::string(999, 't') + "\x1A";
  const std::string early_z = std::string(500, 'e') + "\x1A" + std::string(499, 'e');
  const std::string two_z =
      std::string(100, 'a') + "\x1A" + std::string(49, 'b') + "\x1A" + std::string(49, 'c');
  const std::string edge_z = "ppp\x1A" + std::string(127, 'd');  // first of the last 128
  const std::string outside_z = "ppp\x1A" + std::string(128, 'f');
  const Case cases[] = {
      {"missing", false, "", "NEW"},
      {"empty", true, "", "NEW"},
      {"line end", true, "OLD\r\n", "OLD\r\nNEW"},
      {"last byte Ctrl-Z", true, "ABC\x1A", "ABCNEW"},
      {"Ctrl-Z inside", true,
       "AB\x1A"
       "CDEFG",
       "ABNEWEFG"},
      {"1000 bytes, Ctrl-Z at 1000", true, tail_z, tail_z.substr(0, 999) + "NEW"},
      {"1000 bytes, Ctrl-Z at 500", true, early_z, early_z + "NEW"},
      {"first Ctrl-Z of the tail", true, two_z, two_z.substr(0, 100) + "NEW" + two_z.substr(103)},
      {"Ctrl-Z 128 from the end", true, edge_z, "pppNEW" + edge_z.substr(6)},
      {"Ctrl-Z 129 from the end", true, outside_z, outside_z + "NEW"},
      // A power cut left the file's size on the disk but not its last bytes:
      // it goes on after its last whole line, the NULs and any part of a
      // line before them cut off.
      {"NULs after whole lines", true, "L1\r\nL2\r\n" + nuls(300), "L1\r\nL2\r\nNEW"},
      {"NULs after part of a line", true, "L1\r\nL2 cu" + nuls(4093), "L1\r\nNEW"},
      {"Ctrl-Z before the NULs", true, "L1\r\n\x1A" + nuls(20), "L1\r\nNEW"},
      {"nothing but NULs", true, nuls(5000), "NEW"},
      {"NULs over several blocks", true, "L1\r\n" + nuls(200000), "L1\r\nNEW"},
      {"line end a block before the NULs", true, "L1\r\n" + std::string(70000, 'x') + nuls(9),
       "L1\r\nNEW"},
      // A NUL that the file does not end with is the file's own.
      {"NUL inside", true, std::string("A\0B\r\n", 5), std::string("A\0B\r\nNEW", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (host_.Info("LOG.TXT")) host_.Remove("LOG.TXT");
    if (c.exists) host_.WriteFile("LOG.TXT", c.before);
    OpenChannel(5, "LOG.TXT", ChannelMode::Append);
    PrintText(5, "NEW");
    CloseChannels({5});
    EXPECT_EQ(c.after, host_.Contents("LOG.TXT"));
  }
}

TEST_F(ChannelsTest, AppendStartsAtColumnZero) {
  WriteFile("LOG.TXT", "NO LINE END");
  OpenChannel(5, "LOG.TXT", ChannelMode::Append);
  TabTo(5, 3);
  PrintText(5, "X");
  CloseChannels({5});
  EXPECT_EQ("NO LINE END  X", ReadFile("LOG.TXT"));
}

TEST_F(ChannelsTest, BufferReachesTheFileWhenFullAndAtClosing) {
  OpenChannel(2, "BUF.TXT", ChannelMode::Output);
  PrintText(2, std::string(512, 'a'));
  EXPECT_EQ(0u, fs::file_size("BUF.TXT"));
  PrintText(2, "b");
  EXPECT_EQ(std::string(512, 'a'), ReadFile("BUF.TXT"));
  PrintText(2, std::string(511, 'c'));
  EXPECT_EQ(512u, fs::file_size("BUF.TXT"));
  EndLine(2);
  EXPECT_EQ(1024u, fs::file_size("BUF.TXT"));

  // Another channel sees only what has been written out.
  OpenChannel(3, "BUF.TXT", ChannelMode::Input);
  const std::string seen = ReadLine(3);
  EXPECT_EQ(1024u, seen.size());
  EXPECT_TRUE(ChannelAtEnd(3));

  CloseChannels({2});
  EXPECT_EQ(std::string(512, 'a') + "b" + std::string(511, 'c') + "\r\n", ReadFile("BUF.TXT"));
}

TEST_F(ChannelsTest, OutputCrossingTheBufferEnd) {
  struct Case {
    const char* label;
    std::function<void()> action;
    std::uintmax_t size_after;  // file size right after the action
    std::string bytes;          // the whole file once closed
  };
  const std::string a300(300, 'a');
  const std::string b300 = std::string(100, 'b') + "\r" + std::string(199, 'b');
  const Case cases[] = {
      // One print over the 512th byte: its first 212 bytes complete the
      // block, the rest waits; the column counts from its CR.
      {"print with a CR",
       [&] {
         PrintText(2, a300);
         PrintText(2, b300);
       },
       512, a300 + b300},
      {"column after the print",
       [&] {
         PrintText(2, a300);
         PrintText(2, b300);
         TabTo(2, 201);
       },
       512, a300 + b300 + " "},
      // 600 bytes without a CR: the column wraps twice, to 88.
      {"wrapped column",
       [&] {
         PrintText(2, std::string(600, 'c'));
         TabTo(2, 90);
       },
       512, std::string(600, 'c') + " "},
      // CR fills the block, so the LF makes it go out.
      {"line end over the block",
       [&] {
         PrintText(2, std::string(511, 'd'));
         EndLine(2);
       },
       512, std::string(511, 'd') + "\r\n"},
      {"line end filling the block",
       [&] {
         PrintText(2, std::string(510, 'e'));
         EndLine(2);
       },
       0, std::string(510, 'e') + "\r\n"},
      // The blanks count: the second TAB is behind them.
      {"blanks over the block",
       [&] {
         PrintText(2, std::string(500, 'f') + "\r");
         TabTo(2, 100);
         TabTo(2, 50);
       },
       512, std::string(500, 'f') + "\r" + std::string(99, ' ') + "\r\n" + std::string(49, ' ')},
      {"line end of the TAB rule over the block",
       [&] {
         PrintText(2, std::string(511, 'g'));
         TabTo(2, 3);
       },
       512, std::string(511, 'g') + "\r\n  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpenChannel(2, "CROSS.TXT", ChannelMode::Output);
    c.action();
    EXPECT_EQ(c.size_after, fs::file_size("CROSS.TXT"));
    CloseChannels({2});
    EXPECT_EQ(c.bytes, ReadFile("CROSS.TXT"));
  }
}

TEST_F(ChannelsTest, EveryChannelClosedAtTheEnd) {
  OpenChannel(2, "A.TXT", ChannelMode::Output);
  OpenChannel(255, "B.TXT", ChannelMode::Append);
  WriteFile("C.TXT", "C");
  OpenChannel(1, "C.TXT", ChannelMode::Input);
  PrintText(2, "AA");
  PrintText(255, "BB");
  CloseAllChannels();
  EXPECT_EQ("AA", ReadFile("A.TXT"));
  EXPECT_EQ("BB", ReadFile("B.TXT"));
  for (int number : {1, 2, 255}) EXPECT_FALSE(IsOpen(number)) << number;
}

TEST_F(ChannelsTest, ExitWriteLeavesTheChannelsOpenAndWritesWholeLinesOnly) {
  OpenChannel(5, "LOG.TXT", ChannelMode::Append);
  PrintText(5, "LOGGED\r\nHALF");
  WriteChannelBuffersForExit();
  // The line begun stays out: it would run into the next run's first.
  EXPECT_EQ("LOGGED\r\n", ReadFile("LOG.TXT"));
  // The program ends after it: the channel takes more, the begun line is gone.
  PrintText(5, "+");
  CloseChannels({5});
  EXPECT_EQ("LOGGED\r\n+", ReadFile("LOG.TXT"));
}

// ---------------------------------------------------------------- the table

TEST_F(ChannelsTest, NumbersAndModes) {
  WriteFile("IN.TXT", "X\r\n");
  OpenChannel(1, "IN.TXT", ChannelMode::Input);
  OpenChannel(2, "OUT.TXT", ChannelMode::Output);
  OpenChannel(5, "LOG.TXT", ChannelMode::Append);
  struct Case {
    const char* label;
    std::function<void()> action;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"open 0", [] { OpenChannel(0, "A.TXT", ChannelMode::Output); }, 52},
      {"open 256", [] { OpenChannel(256, "A.TXT", ChannelMode::Input); }, 52},
      {"open -1", [] { OpenChannel(-1, "A.TXT", ChannelMode::Append); }, 52},
      {"empty name", [] { OpenChannel(7, "", ChannelMode::Output); }, 52},
      {"name before number", [] { OpenChannel(0, "A*", ChannelMode::Output); }, 64},
      {"open number in use", [] { OpenChannel(1, "OTHER.TXT", ChannelMode::Output); }, 55},
      {"no such mode", [] { OpenChannel(7, "A.TXT", static_cast<ChannelMode>(3)); }, 54},
      {"mode before number in use", [] { OpenChannel(1, "A.TXT", static_cast<ChannelMode>(-1)); },
       54},
      {"print to input", [] { PrintText(1, "A"); }, 54},
      {"tab on input", [] { TabTo(1, 5); }, 54},
      {"line end on input", [] { EndLine(1); }, 54},
      {"eof test on output", [] { ChannelAtEnd(2); }, 54},
      {"eof test on append", [] { ChannelAtEnd(5); }, 54},
      {"field from output", [] { ReadField(2); }, 62},
      {"line from append", [] { ReadLine(5); }, 62},
      {"field from closed", [] { ReadField(9); }, 52},
      {"line from 0", [] { ReadLine(0); }, 52},
      {"print to closed", [] { PrintText(9, "A"); }, 52},
      {"tab to 300", [] { TabTo(300, 1); }, 52},
      {"line end to closed", [] { EndLine(6); }, 52},
      {"eof test on closed", [] { ChannelAtEnd(256); }, 52},
      {"close what is not open",
       [] {
         CloseChannels({0, 9, 300, -4});
       },
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, FailureNumberOf(c.action)) << c.label;
  EXPECT_EQ("X", ReadLine(1));
  EXPECT_FALSE(fs::exists("A.TXT"));
}

TEST_F(ChannelsTest, OneWritingChannelPerFile) {
  WriteFile("DATA.TXT", "D\r\n");
  OpenChannel(1, "DATA.TXT", ChannelMode::Input);
  EXPECT_EQ(FailureCode::FileAlreadyOpen,
            FailureCodeOf([] { OpenChannel(2, "DATA.TXT", ChannelMode::Output); }));
  EXPECT_EQ(FailureCode::FileAlreadyOpen,
            FailureCodeOf([] { OpenChannel(2, ".\\data.txt", ChannelMode::Append); }));
  ASSERT_EQ(0, link("DATA.TXT", "SAME.TXT"));
  EXPECT_EQ(FailureCode::FileAlreadyOpen,
            FailureCodeOf([] { OpenChannel(2, "same.txt", ChannelMode::Output); }));
  EXPECT_EQ("D\r\n", ReadFile("DATA.TXT"));
  EXPECT_FALSE(IsOpen(2));

  // A second reader is fine, and so is a reader of a file being written.
  OpenChannel(3, "data.txt", ChannelMode::Input);
  OpenChannel(4, "NEW.TXT", ChannelMode::Output);
  OpenChannel(6, "NEW.TXT", ChannelMode::Input);
  EXPECT_EQ(FailureCode::FileAlreadyOpen,
            FailureCodeOf([] { OpenChannel(7, "NEW.TXT", ChannelMode::Append); }));
}

TEST_F(ChannelsTest, AlreadyOpenComesBeforeReadOnly) {
  WriteFile("RO.TXT", "KEEP");
  fs::permissions("RO.TXT", fs::perms::owner_read);
  OpenChannel(1, "RO.TXT", ChannelMode::Input);
  EXPECT_EQ(FailureCode::FileAlreadyOpen,
            FailureCodeOf([] { OpenChannel(2, "RO.TXT", ChannelMode::Output); }));
  EXPECT_EQ(FailureCode::FileAlreadyOpen,
            FailureCodeOf([] { OpenChannel(2, "ro.txt", ChannelMode::Append); }));
  CloseChannels({1});
  EXPECT_EQ(FailureCode::PathFileAccessError,
            FailureCodeOf([] { OpenChannel(2, "RO.TXT", ChannelMode::Output); }));
  EXPECT_FALSE(IsOpen(2));
  EXPECT_EQ("KEEP", ReadFile("RO.TXT"));
}

TEST_F(ChannelsTest, InputFindsTheNameInAnyLetterCase) {
  WriteFile("sports.cfg", "lower\r\n");
  WriteFile("news.txt", "1\r\n");
  WriteFile("NEWS.TXT", "2\r\n");
  fs::create_directories("Conf");
  WriteFile("Conf/Article.Txt", "nested\r\n");
  struct Case {
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {"SPORTS.CFG", "lower"},
      {"news.txt", "2"},  // the spelling as normalised wins
      {"conf\\article.txt", "nested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenChannel(1, c.name, ChannelMode::Input);
    EXPECT_EQ(c.line, ReadLine(1));
    CloseChannels({1});
  }
  EXPECT_EQ(FailureCode::FileNotFound,
            FailureCodeOf([] { OpenChannel(1, "sport.cfg", ChannelMode::Input); }));
}

TEST_F(ChannelsTest, InputInAnotherCaseSeesEveryChangeOfItsDirectory) {
  // Each open, the repeated ones too, reaches what the look-up rules reach
  // at that moment: changes made by another process, between opens.
  fs::create_directories("Conf");
  const auto line_of = [](const char* name) {
    OpenChannel(1, name, ChannelMode::Input);
    const std::string line = ChannelAtEnd(1) ? std::string("(empty)") : ReadLine(1);
    CloseChannels({1});
    return line;
  };
  const auto shell = [](const std::string& command) {
    ASSERT_EQ(0, std::system(command.c_str())) << command;
  };
  struct Step {
    const char* change;  // a shell command run before the opens
    const char* line;    // what "ART.TXT" and "Art.Txt" read; empty: no file
  };
  const Step steps[] = {
      {"printf 'lower\\r\\n' > art.txt; printf 'nested\\r\\n' > Conf/art.txt", "lower"},
      {"printf 'exact\\r\\n' > ART.TXT", "exact"},
      {"rm ART.TXT", "lower"},
      {"printf 'changed\\r\\n' > art.txt", "changed"},  // the same file, new bytes
      {"mv art.txt b.txt && printf 'mixed\\r\\n' > aRt.txt", "mixed"},
      {"printf 'first\\r\\n' > Art.txt", "first"},  // first in byte order
      {"rm Art.txt aRt.txt", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    shell(step.change);
    for (int again = 0; again < 3; ++again) {
      for (const char* name : {"ART.TXT", "Art.Txt"}) {
        if (*step.line == '\0') {
          EXPECT_EQ(FailureCode::FileNotFound, FailureCodeOf([&] { line_of(name); })) << name;
        } else {
          EXPECT_EQ(step.line, line_of(name)) << name;
        }
      }
      EXPECT_EQ("nested", line_of("conf\\art.txt"));
    }
  }
}

TEST_F(ChannelsTest, NamesFollowTheCurrentDirectory) {
  fs::create_directories("one/two");
  WriteFile("A.TXT", "top\r\n");
  WriteFile("one/A.TXT", "one\r\n");
  WriteFile("one/two/A.TXT", "two\r\n");
  const fs::path top = fs::current_path();
  struct Case {
    const char* directory;
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {".", "A.TXT", "top"},       {"one", "A.TXT", "one"},
      {"one/two", "a.txt", "two"}, {"one/two", "..\\A.TXT", "one"},
      {"one", "..\\A.TXT", "top"}, {"one", "two\\..\\..\\one\\A.TXT", "one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " " + c.name);
    fs::current_path(top / c.directory);
    OpenChannel(1, c.name, ChannelMode::Input);
    EXPECT_EQ(c.line, ReadLine(1));
    CloseChannels({1});
    // A file written there lands there too.
    OpenChannel(2, "B.TXT", ChannelMode::Output);
    PrintText(2, c.directory);
    CloseChannels({2});
    EXPECT_EQ(c.directory, ReadFile("B.TXT"));
    fs::current_path(top);
  }
}

TEST_F(ChannelsTest, FilesOpenOnChannelsAreTheHostFiles) {
  WriteFile("ONE.TXT", "1");
  struct stat st;
  ASSERT_EQ(0, stat("ONE.TXT", &st));
  const auto open_here = [&st] {
    return std::ranges::any_of(FilesOpenOnChannels(), [&st](const FileKey& key) {
      return key.Device == st.st_dev && key.Inode == st.st_ino;
    });
  };
  EXPECT_FALSE(open_here());
  OpenChannel(4, "one.txt", ChannelMode::Input);
  EXPECT_TRUE(open_here());
  CloseChannels({4});
  EXPECT_FALSE(open_here());
}

TEST_F(ChannelsTest, OpenFailuresFromTheFileSystem) {
  WriteFile("RO.TXT", "KEEP");
  fs::permissions("RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory("DIR");
  WriteFile("PLAIN.TXT", "P");
  struct Case {
    const char* name;
    ChannelMode mode;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"MISSING.TXT", ChannelMode::Input, 53},
      {"NODIR\\A.TXT", ChannelMode::Input, 76},
      {"NODIR\\A.TXT", ChannelMode::Output, 76},
      {"NODIR\\A.TXT", ChannelMode::Append, 76},
      {"PLAIN.TXT\\A.TXT", ChannelMode::Output, 76},
      {"RO.TXT", ChannelMode::Output, 75},
      {"RO.TXT", ChannelMode::Append, 75},
      {"RO.TXT", ChannelMode::Input, std::nullopt},
      {"DIR", ChannelMode::Input, 75},
      {"DIR", ChannelMode::Output, 75},
      {"DIR", ChannelMode::Append, 75},
      {"E:A.TXT", ChannelMode::Output, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, FailureNumberOf([&] { OpenChannel(3, c.name, c.mode); }));
    EXPECT_EQ(!c.code, IsOpen(3));
    CloseChannels({3});
  }
  EXPECT_EQ("KEEP", ReadFile("RO.TXT"));
  EXPECT_FALSE(fs::exists("NODIR"));
}

// ---------------------------------------------------------------- host faults

// ELOOP to write is a link that may not be followed; ENXIO a pipe without a reader.
TEST_F(ChannelsTest, HostOpenErrors) {
  struct Case {
    int error;
    ChannelMode mode;
    int code;
  };
  const Case cases[] = {
      {ENOENT, ChannelMode::Input, 53},  {ENOTDIR, ChannelMode::Input, 76},
      {EACCES, ChannelMode::Input, 75},  {EISDIR, ChannelMode::Input, 75},
      {EMFILE, ChannelMode::Input, 67},  {ENFILE, ChannelMode::Input, 67},
      {EIO, ChannelMode::Input, 57},     {ELOOP, ChannelMode::Input, 53},
      {ENOENT, ChannelMode::Output, 76}, {ENOTDIR, ChannelMode::Append, 76},
      {EACCES, ChannelMode::Output, 75}, {EPERM, ChannelMode::Append, 75},
      {EISDIR, ChannelMode::Output, 75}, {EROFS, ChannelMode::Output, 70},
      {EROFS, ChannelMode::Append, 70},  {EMFILE, ChannelMode::Output, 67},
      {ENFILE, ChannelMode::Append, 67}, {ENOSPC, ChannelMode::Output, 67},
      {EDQUOT, ChannelMode::Append, 67}, {EIO, ChannelMode::Output, 57},
      {EIO, ChannelMode::Append, 57},    {ELOOP, ChannelMode::Output, 70},
      {ELOOP, ChannelMode::Append, 70},  {ENXIO, ChannelMode::Output, 75},
      {ENXIO, ChannelMode::Append, 75},
  };
  WriteFile("F.TXT", "F");
  test::FaultHost host;
  test::ScopedHost scoped(host);
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.error) + " mode " +
                 std::to_string(static_cast<int>(c.mode)));
    // Every open of the file fails, as a second try on the host would.
    host.AddFault({HostCall::Open, c.error, "F.TXT", 0, 0});
    EXPECT_EQ(c.code, FailureNumberOf([&] { OpenChannel(1, "F.TXT", c.mode); }));
    EXPECT_FALSE(IsOpen(1));
    host.ClearFaults();
  }
  EXPECT_EQ("F", ReadFile("F.TXT"));
}

TEST_F(ChannelsTest, WriteAndCloseFaults) {
  struct Case {
    test::HostFault fault;
    ChannelMode mode;
    bool at_closing;  // else when a full buffer goes out
    int code;
    bool stays_open;   // a refused write keeps the channel, a full disk ends it
    std::string file;  // the file once the channel is closed
  };
  const Case cases[] = {
      {{HostCall::Write, ENOSPC, "W.TXT"}, ChannelMode::Output, false, 61, false, ""},
      {{HostCall::Write, EDQUOT, "W.TXT"}, ChannelMode::Output, false, 61, false, ""},
      {{HostCall::Write, EIO, "W.TXT"}, ChannelMode::Output, false, 57, true, "c"},
      {{HostCall::Write, EROFS, "W.TXT"}, ChannelMode::Output, false, 70, true, "c"},
      {{HostCall::Write, EAGAIN, "W.TXT"}, ChannelMode::Output, false, 70, true, "c"},
      {{HostCall::Write, EACCES, "W.TXT"}, ChannelMode::Output, false, 75, true, "c"},
      {{HostCall::Write, EBADF, "W.TXT"}, ChannelMode::Output, false, 75, true, "c"},
      {{HostCall::Write, ENOSPC, "W.TXT"}, ChannelMode::Append, true, 61, false, ""},
      {{HostCall::Write, EIO, "W.TXT"}, ChannelMode::Output, true, 57, false, ""},
      // The bytes are out before the close itself fails.
      {{HostCall::Close, EIO, "W.TXT"}, ChannelMode::Output, true, 57, false, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.at_closing ? "closing, " : "full buffer, ") + "errno " +
                 std::to_string(c.fault.Error));
    fs::remove("W.TXT");
    test::FaultHost host;
    test::ScopedHost scoped(host);
    OpenChannel(2, "W.TXT", c.mode);
    PrintText(2, c.at_closing ? "abc" : std::string(512, 'a'));
    host.AddFault(c.fault);
    if (c.at_closing) {
      EXPECT_EQ(c.code, FailureNumberOf([] { CloseChannels({2}); }));
    } else {
      EXPECT_EQ(c.code, FailureNumberOf([] { PrintText(2, "b"); }));
    }
    ASSERT_EQ(c.stays_open, IsOpen(2));
    if (c.stays_open) {
      PrintText(2, "c");
      CloseChannels({2});
    } else {
      EXPECT_EQ(FailureCode::BadFileNameOrNumber, FailureCodeOf([] { PrintText(2, "c"); }));
    }
    EXPECT_EQ(c.file, ReadFile("W.TXT"));
    // The number is free again.
    OpenChannel(2, "W.TXT", ChannelMode::Input);
    CloseChannels({2});
  }
}

TEST_F(ChannelsTest, AppendedFileReachesTheDiskWhenClosed) {
  // The log's bytes, written at its close, are synced before the close: a
  // power cut after the run finds them there.
  test::FaultHost host;
  test::ScopedHost scoped(host);
  std::vector<std::string> calls;
  host.SetBeforeCall([&](HostCall call, const std::string& path) {
    if (path.find("LOG.TXT") == std::string::npos) return;
    if (call == HostCall::Write || call == HostCall::Sync || call == HostCall::Close) {
      calls.push_back(call == HostCall::Write  ? "write"
                      : call == HostCall::Sync ? "sync"
                                               : "close");
    }
  });
  OpenChannel(5, "LOG.TXT", ChannelMode::Append);
  PrintText(5, "LINE\r\n");
  CloseChannels({5});
  EXPECT_EQ((std::vector<std::string>{"write", "sync", "close"}), calls);
  // Also on the way out by a signal, where the channel stays open.
  OpenChannel(5, "LOG.TXT", ChannelMode::Append);
  calls.clear();
  PrintText(5, "MORE\r\n");
  WriteChannelBuffersForExit();
  EXPECT_EQ((std::vector<std::string>{"write", "sync"}), calls);
  host.SetBeforeCall(nullptr);
  CloseChannels({5});

  // A sync that fails is the close's failure, and the channel is closed.
  host.AddFault({HostCall::Sync, EIO, "LOG.TXT"});
  OpenChannel(5, "LOG.TXT", ChannelMode::Append);
  PrintText(5, "LAST\r\n");
  EXPECT_EQ(FailureCode::DeviceIOError, FailureCodeOf([] { CloseChannels({5}); }));
  EXPECT_FALSE(IsOpen(5));
  EXPECT_EQ("LINE\r\nMORE\r\nLAST\r\n", ReadFile("LOG.TXT"));
}

TEST_F(ChannelsTest, ClosingAFailingChannel) {
  struct Case {
    const char* What;
    void (*Close)();
    int Error;
    int Code;
    bool FirstStaysOpen;  // a list stops at its failure; closing all goes on
  };
  const Case cases[] = {
      {"a list, last number first",
       [] {
         CloseChannels({1, 2, 3});
       },
       ENOSPC, 61, true},
      {"every channel", [] { CloseAllChannels(); }, EIO, 57, false},
  };
  for (const Case& c : cases) {
    test::FaultHost host;
    test::ScopedHost scoped(host);
    OpenChannel(1, "ONE.TXT", ChannelMode::Output);
    OpenChannel(2, "TWO.TXT", ChannelMode::Output);
    OpenChannel(3, "THREE.TXT", ChannelMode::Output);
    for (int n : {1, 2, 3}) PrintText(n, "x");
    host.AddFault({HostCall::Write, c.Error, "TWO.TXT"});
    EXPECT_EQ(c.Code, FailureNumberOf(c.Close)) << c.What;
    EXPECT_FALSE(IsOpen(3)) << c.What;
    EXPECT_FALSE(IsOpen(2)) << c.What;
    EXPECT_EQ(c.FirstStaysOpen, IsOpen(1)) << c.What;
    EXPECT_EQ("x", ReadFile("THREE.TXT")) << c.What;
    CloseAllChannels();
    EXPECT_EQ("x", ReadFile("ONE.TXT")) << c.What;
  }
}

TEST_F(ChannelsTest, RefusedReadKeepsTheChannelOpen) {
  WriteFile("R.TXT", "ONE\r\nTWO\r\n");
  test::FaultHost host;
  test::ScopedHost scoped(host);
  OpenChannel(1, "R.TXT", ChannelMode::Input);
  host.AddFault({HostCall::Read, EIO, "R.TXT"});
  EXPECT_EQ(FailureCode::DeviceIOError, FailureCodeOf([] { ReadLine(1); }));
  host.AddFault({HostCall::Read, EAGAIN, "R.TXT"});
  EXPECT_EQ(FailureCode::PermissionDenied, FailureCodeOf([] { ChannelAtEnd(1); }));
  host.AddFault({HostCall::Read, EACCES, "R.TXT"});
  EXPECT_EQ(FailureCode::PathFileAccessError, FailureCodeOf([] { ReadField(1); }));
  EXPECT_EQ("ONE", ReadLine(1));
  EXPECT_EQ("TWO", ReadField(1));
}

TEST_F(ChannelsTest, OutputAndAppendSetupFailures) {
  WriteFile("OLD.TXT", "OLD");
  test::FaultHost host;
  test::ScopedHost scoped(host);
  host.AddFault({HostCall::Truncate, EROFS, "OLD.TXT"});
  EXPECT_EQ(FailureCode::PermissionDenied,
            FailureCodeOf([] { OpenChannel(2, "OLD.TXT", ChannelMode::Output); }));
  EXPECT_FALSE(IsOpen(2));
  host.AddFault({HostCall::Read, EIO, "OLD.TXT"});
  EXPECT_EQ(FailureCode::DeviceIOError,
            FailureCodeOf([] { OpenChannel(2, "OLD.TXT", ChannelMode::Append); }));
  EXPECT_FALSE(IsOpen(2));
  host.AddFault({HostCall::Seek, EIO, "OLD.TXT"});
  EXPECT_EQ(FailureCode::DeviceIOError,
            FailureCodeOf([] { OpenChannel(2, "OLD.TXT", ChannelMode::Append); }));
  EXPECT_FALSE(IsOpen(2));
  EXPECT_EQ("OLD", ReadFile("OLD.TXT"));
}

// ---------------------------------------------------------------- short transfers

// A host write or read that moves fewer bytes than asked for is not a failure:
// the channel goes on from where it stopped.

TEST_F(ChannelsTest, ShortWritesStillGiveTheWholeFile) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += static_cast<char>('a' + i % 26);
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += line + "\r\n";
  for (const std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{511}}) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " bytes a write");
    fs::remove("W.TXT");
    test::FaultHost host;
    test::ScopedHost scoped(host);
    host.AddFault({HostCall::Write, 0, ".TXT", 0, 0, limit});
    // Two full buffers go out while printing, the rest at closing.
    OpenChannel(2, "W.TXT", ChannelMode::Output);
    for (int i = 0; i < 4; ++i) {
      PrintText(2, line);
      EndLine(2);
    }
    EXPECT_EQ(1024u, fs::file_size("W.TXT"));
    CloseChannels({2});
    EXPECT_EQ(expected, ReadFile("W.TXT"));

    // The exit write, too, puts out the whole buffer.
    OpenChannel(5, "LOG.TXT", ChannelMode::Output);
    PrintText(5, line + "\r\n");
    WriteChannelBuffersForExit();
    EXPECT_EQ(line + "\r\n", ReadFile("LOG.TXT"));
    host.ClearFaults();
    CloseChannels({5});
  }
}

TEST_F(ChannelsTest, WriteOfNothingIsADiskFull) {
  struct Case {
    const char* label;
    bool at_closing;
    std::size_t first_limit;  // the write before the one that writes nothing
  };
  const Case cases[] = {
      {"full buffer", false, 0},
      {"full buffer, after a part of it", false, 100},
      {"closing", true, 0},
      {"closing, after a part of the buffer", true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove("W.TXT");
    test::FaultHost host;
    test::ScopedHost scoped(host);
    OpenChannel(2, "W.TXT", ChannelMode::Output);
    PrintText(2, std::string(c.at_closing ? 300 : 512, 'a'));
    if (c.first_limit > 0) host.AddFault({HostCall::Write, 0, "W.TXT", 0, 1, c.first_limit});
    host.AddFault({HostCall::Write, 0, "W.TXT", 0, 1, 0});
    if (c.at_closing) {
      EXPECT_EQ(FailureCode::DiskFull, FailureCodeOf([] { CloseChannels({2}); }));
    } else {
      EXPECT_EQ(FailureCode::DiskFull, FailureCodeOf([] { PrintText(2, "b"); }));
    }
    EXPECT_FALSE(IsOpen(2));
    EXPECT_EQ(std::string(c.first_limit, 'a'), ReadFile("W.TXT"));
  }
}

TEST_F(ChannelsTest, ShortReadsAreNotTheEndOfTheFile) {
  const std::string long_line(700, 'L');
  const std::string tail_z = std::string(100, 'a') + "\x1A" + std::string(49, 'b') + "\x1A";
  for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{500}}) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " bytes a read");
    WriteFile("R.TXT", "\"Weekly News\",SPORTS\r\n" + long_line + "\r\nLAST");
    WriteFile("LOG.TXT", tail_z);
    test::FaultHost host;
    test::ScopedHost scoped(host);
    host.AddFault({HostCall::Read, 0, "", 0, 0, limit});
    OpenChannel(1, "R.TXT", ChannelMode::Input);
    EXPECT_EQ("Weekly News", ReadField(1));
    EXPECT_EQ("SPORTS", ReadField(1));
    EXPECT_FALSE(ChannelAtEnd(1));
    EXPECT_EQ(long_line, ReadLine(1));
    EXPECT_EQ("LAST", ReadLine(1));
    EXPECT_TRUE(ChannelAtEnd(1));
    CloseChannels({1});

    // Append finds the first Ctrl-Z of the file's tail over several reads.
    OpenChannel(5, "LOG.TXT", ChannelMode::Append);
    PrintText(5, "NEW");
    CloseChannels({5});
    EXPECT_EQ(tail_z.substr(0, 100) + "NEW" + tail_z.substr(103), ReadFile("LOG.TXT"));
  }
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// A signal that ends the run arriving the moment a write of the channel
// layer returns: the exit flush runs before the layer has taken note.
class SignalAfterWriteHost : public test::FaultHost {
 public:
  long Write(int fd, const void* buffer, std::size_t size) override {
    const long written = FaultHost::Write(fd, buffer, size);
    if (written > 0 && --writes_left_ == 0) WriteChannelBuffersForExit();
    return written;
  }
  int writes_left_ = 0;
};

TEST_F(ChannelsTest, ExitFlushAfterAWriteWritesNoByteTwice) {
  struct Case {
    const char* What;
    ChannelMode Mode;
    std::size_t Limit;  // a short write of this many bytes; 0 for whole writes
    int Write;          // the write after which the signal comes
  };
  const Case cases[] = {
      {"after the first full buffer", ChannelMode::Output, 0, 1},
      {"after the second full buffer", ChannelMode::Append, 0, 2},
      {"inside a short write", ChannelMode::Output, 147, 1},
      {"after the rest of a short write", ChannelMode::Append, 147, 4},
  };
  const std::string earlier = "earlier line\r\n";
  std::string text;
  for (int i = 0; text.size() < 1300; ++i) text += "line " + std::to_string(i) + "\r\n";
  for (const Case& c : cases) {
    WriteFile("LOG.TXT", c.Mode == ChannelMode::Append ? earlier : "");
    SignalAfterWriteHost host;
    test::ScopedHost scoped(host);
    if (c.Limit > 0) host.AddFault({HostCall::Write, 0, "LOG.TXT", 0, 1, c.Limit});
    host.writes_left_ = c.Write;
    OpenChannel(5, "LOG.TXT", c.Mode);
    PrintText(5, text);
    // The program would be gone now: what the file holds is what stays.
    const std::string file = ReadFile("LOG.TXT");
    const std::string expected = (c.Mode == ChannelMode::Append ? earlier : "") + text;
    EXPECT_EQ(expected.substr(0, file.size()), file) << c.What << ": a prefix of the whole";
    EXPECT_GE(file.size(), (c.Mode == ChannelMode::Append ? earlier.size() : 0) + 512) << c.What;
    SetHost(nullptr);
    CloseAllChannels();
  }
}

TEST_F(ChannelsTest, WritingRefusesPipesAndDanglingLinks) {
  ASSERT_EQ(0, mkfifo("PIPE.TXT", 0644));
  WriteFile("MINE.TXT", "mine\r\n");
  fs::create_symlink("MINE.TXT", "TOMINE.TXT");
  fs::create_symlink("NOWHERE.TXT", "DANGLING.TXT");
  struct Case {
    const char* Name;
    int Code;  // for Output and Append alike
  };
  const Case cases[] = {{"PIPE.TXT", 75}, {"TOMINE.TXT", 0}, {"DANGLING.TXT", 70}};
  for (const Case& c : cases) {
    for (ChannelMode mode : {ChannelMode::Append, ChannelMode::Output}) {
      EXPECT_EQ(c.Code, FailureNumberOf([&] { OpenChannel(2, c.Name, mode); }).value_or(0))
          << c.Name;
      if (c.Code == 0) {
        PrintText(2, "new\r\n");
        CloseChannels({2});
      }
      EXPECT_FALSE(IsOpen(2)) << c.Name;
    }
  }
  EXPECT_EQ("new\r\n", ReadFile("MINE.TXT"));
  EXPECT_TRUE(fs::is_symlink("TOMINE.TXT"));
  EXPECT_FALSE(fs::exists("NOWHERE.TXT"));
  EXPECT_TRUE(fs::is_fifo("PIPE.TXT"));
  CloseAllChannels();
}

TEST_F(ChannelsInMemoryTest, WritingRefusesDevicesAndLinksOfAnotherOwner) {
  host_.WriteFile("THEIRS.TXT", "theirs\r\n");
  host_.SetOwner("THEIRS.TXT", 65534, 65534);
  host_.MakeLink("THEIRS.TXT", "TOTHEIRS.TXT");
  host_.MakeDirectory("/dev");
  host_.MakeDevice("/dev/null");
  host_.SetOwner("/dev", 0, 0);
  host_.SetOwner("/dev/null", 0, 0);
  host_.MakeLink("/dev/null", "DEVICE.TXT");
  host_.SetOwner("DEVICE.TXT", 0, 0);
  // Another's link to the user's file, and another's file that anyone may
  // write: the owner rule refuses what the permissions let through.
  host_.WriteFile("MINE.TXT", "mine\r\n");
  host_.MakeLink("MINE.TXT", "FROMTHEM.TXT");
  host_.SetOwner("FROMTHEM.TXT", 65534, 65534);
  host_.WriteFile("WIDE.TXT", "wide\r\n", 0666);
  host_.SetOwner("WIDE.TXT", 65534, 65534);
  struct Case {
    const char* Name;
    int Code;  // for Output and Append alike
  };
  const Case cases[] = {{"DEVICE.TXT", 75},
                        {"TOTHEIRS.TXT", 70},
                        {"FROMTHEM.TXT", 70},
                        {"WIDE.TXT", 70},
                        {"THEIRS.TXT", 75}};
  for (const Case& c : cases) {
    for (ChannelMode mode : {ChannelMode::Append, ChannelMode::Output}) {
      EXPECT_EQ(c.Code, FailureNumberOf([&] { OpenChannel(2, c.Name, mode); }).value_or(0))
          << c.Name;
      EXPECT_FALSE(IsOpen(2)) << c.Name;
    }
  }
  EXPECT_EQ("theirs\r\n", host_.Contents("THEIRS.TXT"));
  EXPECT_EQ("mine\r\n", host_.Contents("MINE.TXT"));
  EXPECT_EQ("wide\r\n", host_.Contents("WIDE.TXT"));
  EXPECT_EQ(FailureCode::FileNotFound,
            FailureCodeOf([] { OpenChannel(1, "TOTHEIRS.TXT", ChannelMode::Input); }));
  // No descriptor of a refused open stays behind.
  EXPECT_EQ(0u, host_.OpenDescriptors());
}

}  // namespace
}  // namespace qp
