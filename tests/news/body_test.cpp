#include "news/body.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "news/news.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// The article goes through CopyArticleBody into a news file on channel 2,
// as a writer would hold it open.
class ArticleCopy : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllChannels(); }

  std::string Copy(const std::string& article, InputCharset charset = InputCharset::Cp437) {
    WriteFile("ART.TXT", article);
    OpenChannel(2, "OUT.TXT", ChannelMode::Output);
    CopyArticleBody("ART.TXT     ", test::IdentityOf("ART.TXT"), charset);
    CloseChannels({2});
    return ReadFile("OUT.TXT");
  }

  // The failure CopyArticleBody raises; the test fails when none comes.
  Failure CopyFailure(const std::string& article) {
    WriteFile("ART.TXT", article);
    OpenChannel(2, "OUT.TXT", ChannelMode::Output);
    return test::RaisedFailure(
        [] { CopyArticleBody("ART.TXT     ", test::IdentityOf("ART.TXT"), InputCharset::Cp437); });
  }

  test::ScopedTempDir dir_;
};

TEST_F(ArticleCopy, TitleCentredThenEveryLineOneColumnRight) {
  const std::string long_line(300, 'x');
  const std::string huge_line = std::string(70000, 'y') + "\xCD\xBA";
  struct Case {
    const char* what;
    std::string article;
    std::string expected;
  };
  const Case cases[] = {
      {"title and two lines", "Headline news\r\nFirst line\r\nSecond line\r\n",
       Blanks(31) + "Headline news\r\n\r\n First line\r\n Second line\r\n"},
      {"one line only", "Title\r\n", Blanks(35) + "Title\r\n\r\n"},
      {"one line without line end", "Title", Blanks(35) + "Title\r\n\r\n"},
      {"empty first line gives an empty title", "\r\nBody\r\n", Blanks(38) + "\r\n\r\n Body\r\n"},
      {"rest of the first line after the comma is the first body line",
       "Dateline, Monday\r\nNext\r\n", Blanks(34) + "Dateline\r\n\r\n  Monday\r\n Next\r\n"},
      {"quoted title keeps its comma", "\"Hello, World\"\r\nBody\r\n",
       Blanks(32) + "Hello, World\r\n\r\n Body\r\n"},
      {"text after a quoted title begins the first body line", "\"Big\"  news, too\r\nNext\r\n",
       Blanks(37) + "Big\r\n\r\n news, too\r\n Next\r\n"},
      {"leading blanks leave the title but stay in body lines",
       "   Hello   \r\n   indented, \"quoted\"\t\r\n",
       Blanks(35) + "Hello\r\n\r\n    indented, \"quoted\"\t\r\n"},
      {"lone LF stays inside the line", "T\r\nA\nB\r\nC\r\n",
       Blanks(37) + "T\r\n\r\n A\nB\r\n C\r\n"},
      {"last line without line end gets one", "T\r\nA\r\nlast",
       Blanks(37) + "T\r\n\r\n A\r\n last\r\n"},
      {"empty body lines are kept", "T\r\n\r\n\r\nX\r\n", Blanks(37) + "T\r\n\r\n \r\n \r\n X\r\n"},
      {"NUL bytes are dropped", std::string("T\r\nA\0B\r\n", 8), Blanks(37) + "T\r\n\r\n AB\r\n"},
      {"nothing after Ctrl-Z is read",
       "T\r\nA\r\n\x1A"
       "B\r\n",
       Blanks(37) + "T\r\n\r\n A\r\n"},
      {"a 300-byte line stays one line", "T\r\n" + long_line + "\r\n",
       Blanks(37) + "T\r\n\r\n " + long_line + "\r\n"},
      {"a line of 70000 bytes is copied whole", "T\r\n" + huge_line + "\r\nZ\r\n",
       Blanks(37) + "T\r\n\r\n " + huge_line + "\r\n Z\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Copy(c.article)) << c.what;
  }
}

TEST_F(ArticleCopy, AUtf8ArticleIsTranslatedAndCentredByItsTranslatedBytes) {
  const std::string box = "\xC9\xCD\xBB Caf\x82 \x81\r\n";
  struct Case {
    const char* what;
    std::string article;
    InputCharset charset;
    std::string expected;
  };
  const Case cases[] = {
      {"title and body",
       "Caf\xC3\xA9 \xE2\x80\x9CZ\xC3\xBCrich\xE2\x80\x9D\r\n3\xE2\x80\x93"
       "1, "
       "\xC2\xA9\r\n",
       InputCharset::Auto, Blanks(31) + "Caf\x82 \"Z\x81rich\"\r\n\r\n 3-1, (C)\r\n"},
      {"the mark is dropped before the title", "\xEF\xBB\xBF  Title\r\nBody\r\n",
       InputCharset::Auto, Blanks(35) + "Title\r\n\r\n Body\r\n"},
      {"the rest of the first line after a comma", "Caf\xC3\xA9, \xE2\x80\xA6\r\n",
       InputCharset::Auto, Blanks(36) + "Caf\x82\r\n\r\n  ...\r\n"},
      {"a lone LF stays inside a translated line", "T\xC3\xA9\r\nA\nB\r\n", InputCharset::Auto,
       Blanks(37) + "T\x82\r\n\r\n A\nB\r\n"},
      {"Linux line ends", "Caf\xC3\xA9\n\xE2\x80\xA2 x\n", InputCharset::Auto,
       Blanks(36) + "Caf\x82\r\n\r\n \xF9 x\r\n"},
      {"code page 437 stays byte for byte", "Caf\x82\r\n" + box, InputCharset::Auto,
       Blanks(36) + "Caf\x82\r\n\r\n \xC9\xCD\xBB Caf\x82 \x81\r\n"},
      {"cp437 counts the bytes", "Caf\xC3\xA9\r\n", InputCharset::Cp437,
       Blanks(35) + "Caf\xC3\xA9\r\n\r\n"},
      // C9 begins no sequence before CD and is read as the Windows-1252 E
      // acute; CD BB is U+037B, which has no substitute; 82 is a low quote
      // there, and 81 nothing.
      {"utf-8 reads each byte that begins no sequence as Windows-1252", "Caf\x82\r\n" + box,
       InputCharset::Utf8, Blanks(36) + "Caf'\r\n\r\n \x90? Caf' ?\r\n"},
      {"Windows-1252",
       "Caf\xE9 \x93Se\xF1or\x94\r\nM\xFCller \x97 \x80"
       "5\r\n",
       InputCharset::Auto, Blanks(32) + "Caf\x82 \"Se\xA4or\"\r\n\r\n M\x81ller - EUR5\r\n"},
      {"cp1252 takes every byte so", "Caf\x82\r\n", InputCharset::Cp1252,
       Blanks(36) + "Caf'\r\n\r\n"},
      {"UTF-16, every character whole and no line end doubled",
       std::string("\xFF\xFE"
                   "C\0a\0f\0\xE9\0\r\0\n\0\x1A\x01\x0C\x01\x13\x20\r\0\n\0",
                   22),
       InputCharset::Auto, Blanks(36) + "Caf\x82\r\n\r\n EC-\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Copy(c.article, c.charset)) << c.what;
  }
}

TEST_F(ArticleCopy, TheTitleAloneIsTheOneTheCopyGives) {
  WriteFile("ART.TXT",
            "\xEF\xBB\xBF\xE2\x80\x9C"
            "Caf\xC3\xA9\xE2\x80\x9D, more\r\nBody\r\n");
  const ArticleTitle decided = ReadArticleTitle("ART.TXT     ", InputCharset::Auto);
  EXPECT_EQ("\"Caf\x82\"", decided.Text);
  EXPECT_EQ(InputCharset::Utf8, decided.ReadAs);
  const ArticleTitle raw = ReadArticleTitle("ART.TXT     ", InputCharset::Cp437);
  EXPECT_EQ(
      "\xEF\xBB\xBF\xE2\x80\x9C"
      "Caf\xC3\xA9\xE2\x80\x9D",
      raw.Text);
  EXPECT_EQ(InputCharset::Cp437, raw.ReadAs);
  // A mark and blanks only: no title.
  WriteFile("ART.TXT", "\xEF\xBB\xBF   ");
  const Failure failure =
      test::RaisedFailure([] { ReadArticleTitle("ART.TXT     ", InputCharset::Auto); });
  EXPECT_EQ(FailureCode::InputPastEndOfFile, failure.Code);
  EXPECT_EQ(5000, failure.Line);
}

TEST_F(ArticleCopy, TitleColumnByTitleLength) {
  // Columns from 39 - length / 2, halves to the even neighbour.
  struct Case {
    std::size_t length;
    int column;
  };
  const Case cases[] = {{0, 39},  {1, 38},  {2, 38},  {3, 38},  {4, 37},    {5, 36},
                        {6, 36},  {7, 36},  {8, 35},  {9, 34},  {10, 34},   {11, 34},
                        {12, 33}, {13, 32}, {14, 32}, {15, 32}, {16, 31},   {74, 2},
                        {75, 2},  {76, 1},  {77, 0},  {79, 0},  {200, -61}, {40000, -19961}};
  for (const Case& c : cases) {
    const std::string title(c.length, 'N');
    const std::size_t blanks = c.column > 1 ? static_cast<std::size_t>(c.column - 1) : 0;
    EXPECT_EQ(Blanks(blanks) + title + "\r\n\r\n", Copy(title + "\r\n")) << "length " << c.length;
  }
  EXPECT_EQ(Blanks(35) + "News.\r\n\r\n", Copy("News.\r\n"));
}

TEST_F(ArticleCopy, ArticleWithoutATitleFailsWithInputPastEnd) {
  const char* const articles[] = {"", "     ",
                                  "   \x1A"
                                  "Title\r\n",
                                  "\x1A"};
  for (const char* article : articles) {
    const Failure failure = CopyFailure(article);
    EXPECT_EQ(FailureCode::InputPastEndOfFile, failure.Code) << '"' << article << '"';
    EXPECT_EQ(5000, failure.Line) << '"' << article << '"';
    // The article channel stays open for the closing routine to close.
    EXPECT_TRUE(ChannelAtEnd(3)) << '"' << article << '"';
    CloseAllChannels();
  }
}

TEST_F(ArticleCopy, TitleTooLongForASixteenBitColumnOverflows) {
  const Failure failure = CopyFailure(std::string(70000, 'N') + "\r\nBody\r\n");
  EXPECT_EQ(FailureCode::Overflow, failure.Code);
  EXPECT_EQ(5000, failure.Line);
  CloseAllChannels();
  EXPECT_EQ("", ReadFile("OUT.TXT"));
}

TEST_F(ArticleCopy, MissingArticleFailsWithFileNotFound) {
  OpenChannel(2, "OUT.TXT", ChannelMode::Output);
  try {
    CopyArticleBody("GONE.TXT    ", FileIdentity{}, InputCharset::Cp437);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(FailureCode::FileNotFound, failure.Code);
    EXPECT_EQ(5000, failure.Line);
  }
  CloseAllChannels();
  EXPECT_EQ("", ReadFile("OUT.TXT"));
}

TEST_F(ArticleCopy, CallersLabelAppliesAgainAfterTheCopy) {
  LabelScope caller(1000);
  EXPECT_EQ(Blanks(37) + "T\r\n\r\n", Copy("T\r\n"));
  EXPECT_EQ(1000, CurrentLabel());
}

TEST_F(ArticleCopy, ReadFailureMidArticleKeepsTheLinesCopiedSoFar) {
  // A hundred lines of 1000 bytes: the article channel must go back to the
  // file at least once after the first read.
  constexpr int kLines = 100;
  std::string article = "Title\r\n";
  std::string line(998, 'a');
  for (int i = 0; i < kLines; ++i) {
    line[0] = static_cast<char>('A' + i);
    article += line + "\r\n";
  }
  WriteFile("ART.TXT", article);

  test::FaultHost host;
  test::ScopedHost installed(host);
  host.AddFault({test::HostCall::Read, EACCES, "ART.TXT", 1, 0});
  OpenChannel(2, "OUT.TXT", ChannelMode::Output);
  try {
    CopyArticleBody("ART.TXT     ", test::IdentityOf("ART.TXT"), InputCharset::Cp437);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(FailureCode::PathFileAccessError, failure.Code);
    EXPECT_EQ(5000, failure.Line);
  }
  CloseAllChannels();

  const std::string out = ReadFile("OUT.TXT");
  const std::string head = Blanks(35) + "Title\r\n\r\n";
  ASSERT_EQ(head, out.substr(0, head.size()));
  // What follows is whole body lines, in order, and not all of them.
  std::string expected_lines;
  int copied = 0;
  while (expected_lines.size() < out.size() - head.size()) {
    line[0] = static_cast<char>('A' + copied++);
    expected_lines += " " + line + "\r\n";
  }
  EXPECT_EQ(expected_lines, out.substr(head.size()));
  EXPECT_GE(copied, 1);
  EXPECT_LT(copied, kLines);
}

// The article as the listing saw it is the only one copied: a swap between
// the listing and the copy, made by anyone who can write the directory,
// finds nothing to copy.
TEST_F(ArticleCopy, ArticleSwappedSinceTheListingIsNotCopied) {
  struct Case {
    const char* What;
    void (*Swap)();
  };
  const Case cases[] = {
      {"a link to another file",
       [] {
         fs::rename("ART.TXT", "OLD.TXT");
         fs::create_symlink("SECRET.TXT", "ART.TXT");
       }},
      // Opened, a pipe would hold the run until a writer came.
      {"a pipe", [] { fs::remove("ART.TXT"), mkfifo("ART.TXT", 0644); }},
      {"another file", [] { fs::rename("SECRET.TXT", "ART.TXT"); }},
  };
  for (const Case& c : cases) {
    fs::remove("OLD.TXT");
    WriteFile("ART.TXT", "Title\r\nText\r\n");
    WriteFile("SECRET.TXT", "Secret\r\nroot's own\r\n");
    const FileIdentity listed = test::IdentityOf("ART.TXT");
    test::FaultHost host;
    test::ScopedHost installed(host);
    bool swapped = false;
    host.SetBeforeCall([&](test::HostCall call, const std::string& path) {
      if (!swapped && call == test::HostCall::Open && path == "ART.TXT") {
        swapped = true;
        c.Swap();
      }
    });
    OpenChannel(2, "OUT.TXT", ChannelMode::Output);
    const Failure failure =
        test::RaisedFailure([&] { CopyArticleBody("ART.TXT     ", listed, InputCharset::Cp437); });
    host.SetBeforeCall(nullptr);
    EXPECT_TRUE(swapped) << c.What;
    EXPECT_EQ(FailureCode::FileNotFound, failure.Code) << c.What;
    EXPECT_EQ(5000, failure.Line) << c.What;
    CloseAllChannels();
    EXPECT_EQ("", ReadFile("OUT.TXT")) << c.What;
    fs::remove("ART.TXT");
  }
}

TEST_F(ArticleCopy, ArticleIsReadNoFurtherThanTheSizeTheListingSaw) {
  WriteFile("ART.TXT", "Title\r\nText\r\n");
  const FileIdentity listed = test::IdentityOf("ART.TXT");
  // Another user keeps the file growing: what came after the listing stays out.
  std::FILE* grow = std::fopen("ART.TXT", "ab");
  std::fputs("More\r\nAnd more\r\n", grow);
  std::fclose(grow);
  OpenChannel(2, "OUT.TXT", ChannelMode::Output);
  CopyArticleBody("ART.TXT     ", listed, InputCharset::Cp437);
  CloseChannels({2});
  EXPECT_EQ(Blanks(35) + "Title\r\n\r\n Text\r\n", ReadFile("OUT.TXT"));
}

TEST_F(ArticleCopy, RunsOfNulsAreDroppedWhole) {
  // A sparse stretch of a megabyte in the middle of a line.
  EXPECT_EQ(Blanks(37) + "T\r\n\r\n ab\r\n c\r\n",
            Copy("T\r\na" + std::string(1 << 20, '\0') + "b\r\nc\r\n"));
}

}  // namespace
}  // namespace qp
