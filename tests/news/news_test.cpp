#include "news/news.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/channels/own_files.h"
#include "support/failure_capture.h"
#include "support/fault_host.h"
#include "support/memory_host.h"
#include "support/news_writing.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const std::string kCrLf = "\r\n";
const std::string kDate = "12-31-1992";

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

/// The pieces of one frame as the banner lines show them.
struct Frame {
  char TopLeft, Fill, TopRight, Side, BottomLeft, BottomRight;
};
constexpr Frame kGraphics{'\xC9', '\xCD', '\xBB', '\xBA', '\xC8', '\xBC'};
constexpr Frame kPlain{'|', '-', '|', '|', '|', '|'};

std::string Edge(char left, char fill, char right) {
  return " " + std::string(1, left) + std::string(74, fill) + std::string(1, right) + kCrLf;
}

/// Banner line 2 when the headline fits: blank, side, blanks, headline, blanks, side.
std::string HeadlineLine(const Frame& f, std::size_t left, const std::string& headline,
                         std::size_t right) {
  return " " + std::string(1, f.Side) + Blanks(left) + headline + Blanks(right) +
         std::string(1, f.Side) + kCrLf;
}

/// A graphics or plain article block: TopLine, the five banner lines, the
/// empty separating line, the body and BottomLine.
std::string PlainBlock(const Frame& f, const std::string& line2, const std::string& top,
                       const std::string& body, const std::string& bottom,
                       const std::string& date = kDate) {
  const std::string side(1, f.Side);
  return top + kCrLf + Edge(f.TopLeft, f.Fill, f.TopRight) + line2 + " " + side + Blanks(31) +
         "News Flash" + Blanks(33) + side + kCrLf + " " + side + " " + "  Edition Date: " + date +
         Blanks(31) + "Quillpost 2.0" + Blanks(3) + side + kCrLf +
         Edge(f.BottomLeft, f.Fill, f.BottomRight) + kCrLf + body + bottom + kCrLf;
}

/// The escapes of the colour file for the fixture's colours.
struct Escapes {
  std::string Frame = "\x1B[1;34m";
  std::string Heading = "\x1B[1;37;44m";
  std::string Body = "\x1B[0;36m";
  std::string Reset = "\x1B[0m";
};

/// A colour article block; `newsBlanks` and `dateBlanks` are the blanks after
/// "News Flash" and after the date, which depend on the heading colour's length.
std::string ColourBlock(const Escapes& e, const std::string& line2, std::size_t newsBlanks,
                        std::size_t dateBlanks, const std::string& top, const std::string& body,
                        const std::string& bottom) {
  return top + kCrLf + " " + e.Frame + "\xC9" + std::string(74, '\xCD') + "\xBB" + kCrLf + line2 +
         " \xBA" + Blanks(31) + e.Heading + "News Flash" + Blanks(newsBlanks) + e.Frame + "\xBA" +
         kCrLf + " \xBA " + e.Heading + "  Edition Date: " + kDate + Blanks(dateBlanks) +
         "Quillpost 2.0" + Blanks(3) + e.Frame + "\xBA" + kCrLf + " \xC8" +
         std::string(74, '\xCD') + "\xBC" + kCrLf + e.Body + kCrLf + body + e.Reset + bottom +
         kCrLf;
}

/// What a terminal shows of a line: every ESC [ ... letter sequence removed.
std::string WithoutEscapes(const std::string& bytes) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1B' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() &&
             !((bytes[i] >= 'A' && bytes[i] <= 'Z') || (bytes[i] >= 'a' && bytes[i] <= 'z'))) {
        ++i;
      }
      continue;
    }
    shown += bytes[i];
  }
  return shown;
}

// "Big win" has 7 characters and is centred at column 36.
const std::string kStory = "Big win\r\nThe home team won.\r\n";
const std::string kStoryBody = Blanks(35) + "Big win\r\n\r\n The home team won.\r\n";

// The longest headline centred right of the side piece (column 3), and one longer (column 2).
const std::string kHeadline72(72, 'H');
const std::string kHeadline73 = "A" + std::string(71, 'h') + "Z";

// The article and the configuration of the news tests, and the blocks they
// expect, wherever the files lie.
class NewsWriting : public ::testing::Test {
 protected:
  NewsWriting() {
    article_.HeadlineColumn = 34;
    article_.ArticleNumber = 1;
    article_.ArticleFile = "STORY.TXT   ";
    article_.ArticleDate = kDate;
  }
  void TearDown() override {
    CloseAllChannels();
    DiscardAsideFiles();
  }

  /// The three writers in the run's order, as for one article.
  void WriteArticle() { test::WriteNewsBlocks(config_, article_); }

  /// The article the next block is for: its number, and its file's name as
  /// the list gives it, blank-filled to 12.
  void UseArticle(std::int16_t number, const std::string& name) {
    article_.ArticleNumber = number;
    article_.ArticleFile = name + std::string(12 - name.size(), ' ');
    article_.ArticleIdentity = test::IdentityOf(name);
  }

  /// Writes the articles and puts the news files in place, as the run does
  /// after its article loop.
  void WriteRun(int articles) {
    for (int n = 1; n <= articles; ++n) {
      article_.ArticleNumber = static_cast<std::int16_t>(n);
      WriteArticle();
    }
    PutAsideFilesInPlace();
  }

  std::string GraphicsBlock(const std::string& body = kStoryBody) const {
    return PlainBlock(kGraphics, HeadlineLine(kGraphics, 31, config_.Headline, 32), config_.TopLine,
                      body, config_.BottomLine, article_.ArticleDate);
  }
  std::string PlainFileBlock(const std::string& body = kStoryBody) const {
    return PlainBlock(kPlain, HeadlineLine(kPlain, 31, config_.Headline, 32), config_.TopLine, body,
                      config_.BottomLine, article_.ArticleDate);
  }
  std::string ColourFileBlock(const std::string& body = kStoryBody) const {
    const Escapes e;
    return ColourBlock(
        e, " \xBA" + Blanks(31) + e.Heading + config_.Headline + Blanks(32) + e.Frame + "\xBA\r\n",
        33, 31, config_.TopLine, body, config_.BottomLine);
  }

  NewsConfig config_ =
      test::ColouredNewsConfig("Sports News", "SPORTS", "=== Top ===", "--- end ---");
  NewsArticle article_;
};

// The news files on the disk, in a scratch directory.
class NewsFiles : public NewsWriting {
 protected:
  NewsFiles() {
    WriteFile("STORY.TXT", kStory);
    article_.ArticleIdentity = test::IdentityOf("STORY.TXT");
  }

  test::ScopedTempDir dir_;
};

// The news files in memory: other users' files without root, and large
// articles without the disk.
class NewsFilesInMemory : public NewsWriting {
 protected:
  NewsFilesInMemory() {
    host_.WriteFile("STORY.TXT", kStory);
    article_.ArticleIdentity = test::IdentityOf("STORY.TXT");
  }

  test::MemoryHost host_;
  test::ScopedHost installed_{host_};
};

TEST_F(NewsFiles, GraphicsAndPlainBannersByHeadlineLength) {
  struct Case {
    std::string headline;
    std::int16_t column;
    // Banner line 2 with '#' for the side piece.
    std::string line2;
  };
  const Case cases[] = {
      {"", 39, " #" + Blanks(74) + "#\r\n"},
      {"Sports News", 34, " #" + Blanks(31) + "Sports News" + Blanks(32) + "#\r\n"},
      {"Quillpost Log", 32, " #" + Blanks(29) + "Quillpost Log" + Blanks(32) + "#\r\n"},
      {kHeadline72, 3, " #" + kHeadline72 + Blanks(2) + "#\r\n"},
      // Column 2 lies behind the side piece: the headline goes to a new line.
      {kHeadline73, 2, " #\r\n " + kHeadline73 + Blanks(2) + "#\r\n"},
      // Column -111 aims at the first column; the 300 characters leave the
      // 8-bit column counter at 44, so the tab to 77 adds 32 blanks.
      {std::string(300, 'W'), -111, " #\r\n" + std::string(300, 'W') + Blanks(32) + "#\r\n"},
  };
  for (const Case& c : cases) {
    config_.Headline = c.headline;
    article_.HeadlineColumn = c.column;
    WriteGraphicsNews(config_, article_);
    WritePlainNews(config_, article_);
    PutAsideFilesInPlace();

    std::string graphics_line2 = c.line2;
    std::string plain_line2 = c.line2;
    for (char& ch : graphics_line2) ch = ch == '#' ? kGraphics.Side : ch;
    for (char& ch : plain_line2) ch = ch == '#' ? kPlain.Side : ch;
    EXPECT_EQ(PlainBlock(kGraphics, graphics_line2, "=== Top ===", kStoryBody, "--- end ---"),
              ReadFile("SPORTSG.NWS"))
        << "headline of " << c.headline.size();
    EXPECT_EQ(PlainBlock(kPlain, plain_line2, "=== Top ===", kStoryBody, "--- end ---"),
              ReadFile("SPORTS.NWS"))
        << "headline of " << c.headline.size();
  }
}

TEST_F(NewsFiles, ColourBannersByHeadingColourLength) {
  struct Case {
    std::string heading_color;
    std::string headline;
    std::int16_t column;
    // Banner line 2 with '<' for the heading escape and '>' for the frame escape.
    std::string line2;
    std::size_t news_blanks;
    std::size_t date_blanks;
  };
  const Case cases[] = {
      {"1;33;4m", "Sports News", 34,
       " \xBA" + Blanks(31) + "<Sports News" + Blanks(33) + ">\xBA\r\n", 34, 32},
      {"1;37;44m", "Sports News", 34,
       " \xBA" + Blanks(31) + "<Sports News" + Blanks(32) + ">\xBA\r\n", 33, 31},
      {"01;37;44m", "Sports News", 34,
       " \xBA" + Blanks(31) + "<Sports News" + Blanks(31) + ">\xBA\r\n", 32, 30},
      {"1;37;44m", "", 39, " \xBA" + Blanks(36) + "<" + Blanks(38) + ">\xBA\r\n", 33, 31},
      {"1;37;44m", kHeadline72, 3, " \xBA<" + kHeadline72 + Blanks(2) + ">\xBA\r\n", 33, 31},
      {"1;37;44m", kHeadline73, 2, " \xBA\r\n <" + kHeadline73 + Blanks(2) + ">\xBA\r\n", 33, 31},
      // An escape of 12 columns and 72 characters run past column 85: the
      // right-hand side piece goes to a line of its own.
      {"01;37;44;5m", kHeadline72, 3, " \xBA<" + kHeadline72 + "\r\n" + Blanks(85) + ">\xBA\r\n",
       30, 28},
  };
  for (const Case& c : cases) {
    config_.HeadingColour = c.heading_color;
    config_.Headline = c.headline;
    article_.HeadlineColumn = c.column;
    WriteColourNews(config_, article_);
    PutAsideFilesInPlace();

    Escapes e;
    e.Heading = "\x1B[" + c.heading_color;
    std::string line2;
    for (char ch : c.line2) {
      line2 += ch == '<' ? e.Heading : ch == '>' ? e.Frame : std::string(1, ch);
    }
    EXPECT_EQ(ColourBlock(e, line2, c.news_blanks, c.date_blanks, "=== Top ===", kStoryBody,
                          "--- end ---"),
              ReadFile("SPORTSC.NWS"))
        << "heading colour " << c.heading_color << ", headline of " << c.headline.size();
  }
}

TEST_F(NewsFiles, ColourFileShowsLikeTheGraphicsFileWithAnEightCharacterHeadingColour) {
  ASSERT_EQ(8u, config_.HeadingColour.size());
  WriteGraphicsNews(config_, article_);
  WriteColourNews(config_, article_);
  PutAsideFilesInPlace();
  const std::string graphics = ReadFile("SPORTSG.NWS");
  EXPECT_EQ(GraphicsBlock(), graphics);
  EXPECT_EQ(graphics, WithoutEscapes(ReadFile("SPORTSC.NWS")));
}

TEST_F(NewsFiles, EmptyTopAndBottomLinesAreEmptyLines) {
  config_.TopLine = "";
  config_.BottomLine = "";
  WriteRun(1);
  const std::string graphics = ReadFile("SPORTSG.NWS");
  EXPECT_EQ(GraphicsBlock(), graphics);
  EXPECT_EQ("\r\n \xC9", graphics.substr(0, 4));
  EXPECT_EQ(kStoryBody + "\r\n", graphics.substr(graphics.size() - kStoryBody.size() - 2));
  EXPECT_EQ(PlainFileBlock(), ReadFile("SPORTS.NWS"));
  const std::string colour = ReadFile("SPORTSC.NWS");
  EXPECT_EQ(ColourBlock(Escapes{},
                        " \xBA" + Blanks(31) + "\x1B[1;37;44mSports News" + Blanks(32) +
                            "\x1B[1;34m\xBA\r\n",
                        33, 31, "", kStoryBody, ""),
            colour);
  EXPECT_EQ(kStoryBody + "\x1B[0m\r\n", colour.substr(colour.size() - kStoryBody.size() - 6));
}

TEST_F(NewsFiles, FirstArticleBeginsTheFilesAndLaterOnesAppend) {
  for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
    WriteFile(name, std::string(2000, 'o') + "old run\r\n");
  }
  WriteRun(1);
  const std::string graphics1 = GraphicsBlock();
  const std::string plain1 = PlainFileBlock();
  EXPECT_EQ(graphics1, ReadFile("SPORTSG.NWS"));
  EXPECT_EQ(plain1, ReadFile("SPORTS.NWS"));
  const std::string colour1 = ReadFile("SPORTSC.NWS");
  EXPECT_EQ(std::string::npos, colour1.find("old run"));

  WriteFile("SECOND.TXT", "Rain\r\nNo match today.");
  article_.ArticleNumber = 1;
  WriteArticle();
  article_.ArticleNumber = 2;
  article_.ArticleFile = "SECOND.TXT  ";
  article_.ArticleDate = "06-01-2000";
  WriteArticle();
  // Until the run puts them in place, readers find the earlier files whole.
  EXPECT_EQ(graphics1, ReadFile("SPORTSG.NWS"));
  EXPECT_EQ(colour1, ReadFile("SPORTSC.NWS"));
  PutAsideFilesInPlace();
  const std::string body2 = Blanks(36) + "Rain\r\n\r\n No match today.\r\n";
  // The first block's BottomLine is followed directly by the next TopLine.
  EXPECT_EQ(graphics1 + GraphicsBlock(body2), ReadFile("SPORTSG.NWS"));
  EXPECT_EQ(plain1 + PlainFileBlock(body2), ReadFile("SPORTS.NWS"));
  const std::string colour2 = ReadFile("SPORTSC.NWS");
  ASSERT_GT(colour2.size(), colour1.size());
  EXPECT_EQ(colour1, colour2.substr(0, colour1.size()));
  EXPECT_EQ("=== Top ===\r\n", colour2.substr(colour1.size(), 13));
}

// An article of `lines` lines of 100 bytes, and the body the writers give it.
struct LongArticle {
  std::string Text = "Big win\r\n";
  std::string Body = Blanks(35) + "Big win\r\n\r\n";
  explicit LongArticle(int lines) {
    for (int i = 0; i < lines; ++i) {
      std::string line = "Line " + std::to_string(i) + " \xBA";
      line.resize(98, static_cast<char>('a' + i % 26));
      Text += line + "\r\n";
      Body += " " + line + "\r\n";
    }
  }
};

TEST_F(NewsFilesInMemory, EveryWriterGetsTheBodyOfTheOneReadOfTheArticle) {
  // The first writer's news file holds the body for the two after it: in its
  // buffer, or once it has left the buffer in the file, copied from there
  // inside the kernel, or through the buffer where the kernel cannot.
  struct Case {
    const char* What;
    int Lines;
    std::optional<test::HostFault> Fault;
  };
  const Case cases[] = {
      {"in the buffer", 10, std::nullopt},
      {"in the file", 4000, std::nullopt},
      {"megabytes in the file", 30000, std::nullopt},
      {"no copy in the kernel", 4000, test::HostFault{test::HostCall::Copy, EXDEV, "", 0, 0, 0}},
      {"short copies", 4000, test::HostFault{test::HostCall::Copy, 0, "", 0, 0, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const LongArticle big(c.Lines);
    host_.WriteFile("BIG.TXT", big.Text);
    test::FaultHost host(host_);
    test::ScopedHost installed(host);
    // The reads that one pass over the article takes.
    int reads = 0;
    int copies = 0;
    host.SetBeforeCall([&](test::HostCall call, const std::string& path) {
      if (call == test::HostCall::Read && path.find("BIG.TXT") != std::string::npos) ++reads;
      if (call == test::HostCall::Copy) ++copies;
    });
    OpenChannel(3, "BIG.TXT", ChannelMode::Input);
    while (!ChannelAtEnd(3)) ReadLine(3);
    CloseChannels({3});
    const int one_pass = reads;
    reads = 0;
    if (c.Fault) host.AddFault(*c.Fault);

    // A small article first, so that the big one begins inside a block.
    article_.Charset = InputCharset::Cp437;
    article_.ArticleNumber = 1;
    article_.ArticleFile = "STORY.TXT   ";
    WriteArticle();
    article_.ArticleNumber = 2;
    article_.ArticleFile = "BIG.TXT     ";
    WriteArticle();
    PutAsideFilesInPlace();
    host.SetBeforeCall(nullptr);
    EXPECT_EQ(one_pass, reads);
    if (c.Lines > 1000 && !c.Fault) {
      EXPECT_GT(copies, 0);
    }
    EXPECT_EQ(GraphicsBlock() + GraphicsBlock(big.Body), host_.Contents("SPORTSG.NWS"));
    EXPECT_EQ(PlainFileBlock() + PlainFileBlock(big.Body), host_.Contents("SPORTS.NWS"));
    EXPECT_EQ(ColourFileBlock() + ColourFileBlock(big.Body), host_.Contents("SPORTSC.NWS"));
  }
}

TEST_F(NewsFilesInMemory, TheRunsWriterReadsALargeBodyFromTheGraphicsFileOnceForBoth) {
  // The plain and colour files take a large body from the graphics file,
  // each buffer full read once for both: the files as the three writers one
  // after the other give them.
  for (const int lines : {400, 4000, 30000}) {
    SCOPED_TRACE(lines);
    const LongArticle big(lines);
    host_.WriteFile("BIG.TXT", big.Text);
    test::FaultHost host(host_);
    test::ScopedHost installed(host);
    int article_reads = 0;
    int graphics_reads = 0;
    int copies = 0;
    host.SetBeforeCall([&](test::HostCall call, const std::string& path) {
      if (call == test::HostCall::Read && path.find("BIG.TXT") != std::string::npos)
        ++article_reads;
      if (call == test::HostCall::Read && path.find("SPORTSG.NWS") != std::string::npos) {
        ++graphics_reads;
      }
      if (call == test::HostCall::Copy) ++copies;
    });
    article_.Charset = InputCharset::Cp437;
    UseArticle(1, "STORY.TXT");
    WriteArticleNews(config_, article_);
    UseArticle(2, "BIG.TXT");
    WriteArticleNews(config_, article_);
    article_.ArticleNumber = 3;
    WriteArticleNews(config_, article_);
    PutAsideFilesInPlace();
    host.SetBeforeCall(nullptr);
    if (big.Body.size() > 65536) {
      // Two articles' bodies, each read once in buffers full of 128 KB.
      EXPECT_EQ(0, copies);
      EXPECT_GT(graphics_reads, 0);
      EXPECT_LE(graphics_reads, 2 * static_cast<int>(big.Body.size() / 131072 + 1));
    }
    EXPECT_GT(article_reads, 0);
    EXPECT_EQ(GraphicsBlock() + GraphicsBlock(big.Body) + GraphicsBlock(big.Body),
              host_.Contents("SPORTSG.NWS"));
    EXPECT_EQ(PlainFileBlock() + PlainFileBlock(big.Body) + PlainFileBlock(big.Body),
              host_.Contents("SPORTS.NWS"));
    EXPECT_EQ(ColourFileBlock() + ColourFileBlock(big.Body) + ColourFileBlock(big.Body),
              host_.Contents("SPORTSC.NWS"));
  }
}

TEST_F(NewsFiles, FailuresOfABodyReadForBothComeAtTheBodysLabel) {
  const LongArticle big(4000);
  WriteFile("BIG.TXT", big.Text);
  for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
    WriteFile(name, "earlier\r\n");
  }
  struct Case {
    test::HostCall Call;
    int Error;
    const char* Path;  ///< the file the fault hits
    FailureCode Code;
    const char* Named;  ///< the file the report names
  };
  // Each file's first write, and the graphics file's first read, come in
  // the body read for both; a failed read names the file it was for.
  const Case cases[] = {
      {test::HostCall::Write, ENOSPC, "SPORTS.NWS", FailureCode::DiskFull, "SPORTS.NWS"},
      {test::HostCall::Write, ENOSPC, "SPORTSC.NWS", FailureCode::DiskFull, "SPORTSC.NWS"},
      {test::HostCall::Read, EIO, "SPORTSG.NWS", FailureCode::DeviceIOError, "SPORTS.NWS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    test::FaultHost host;
    test::ScopedHost installed(host);
    host.AddFault({c.Call, c.Error, c.Path, 0, 1});
    UseArticle(1, "STORY.TXT");
    WriteArticleNews(config_, article_);
    UseArticle(2, "BIG.TXT");
    const Failure failure = test::RaisedFailure([&] { WriteArticleNews(config_, article_); });
    EXPECT_EQ(c.Code, failure.Code);
    EXPECT_EQ(5000, failure.Line);
    EXPECT_NE(std::string::npos, failure.FileName.find(c.Named)) << failure.FileName;
    DiscardAsideFiles();
    CloseAllChannels();
    for (const char* news : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
      EXPECT_EQ("earlier\r\n", ReadFile(news)) << news;
    }
  }
}

TEST_F(NewsFiles, FailedCopyOfAKeptBodyFailsTheWriterAndLeavesTheEarlierFiles) {
  const LongArticle big(4000);
  WriteFile("BIG.TXT", big.Text);
  for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
    WriteFile(name, "earlier\r\n");
  }
  test::FaultHost host;
  test::ScopedHost installed(host);
  // The plain writer's copy finds the disk full.
  host.AddFault({test::HostCall::Copy, ENOSPC, "SPORTS.NWS", 0, 1, 0});
  article_.ArticleFile = "BIG.TXT     ";
  const Failure failure = test::RaisedFailure([&] { WriteArticle(); });
  EXPECT_EQ(FailureCode::DiskFull, failure.Code);
  EXPECT_EQ(5000, failure.Line);
  DiscardAsideFiles();
  CloseAllChannels();
  for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
    EXPECT_EQ("earlier\r\n", ReadFile(name)) << name;
  }
}

TEST_F(NewsFiles, AppendWithoutAFirstArticleFindsNoFile) {
  article_.ArticleNumber = 7;
  EXPECT_EQ(FailureCode::FileNotFound,
            test::FailureCodeOf([&] { WritePlainNews(config_, article_); }));
  EXPECT_FALSE(std::filesystem::exists("SPORTS.NWS"));
}

// The names in the current directory but the article files.
std::vector<std::string> NewsDirectory() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.find(".TXT") == std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(NewsFiles, FailedArticleLeavesTheEarlierFilesAsTheyWere) {
  struct Case {
    const char* what;
    int failing;  // the article of three whose body copy fails
    bool create;
    int code;
  };
  const Case cases[] = {
      {"empty first article", 1, true, 62},
      {"missing middle article", 2, false, 53},
      {"empty last article", 3, true, 62},
  };
  const std::vector<std::string> files = {"SPORTS.NWS", "SPORTSC.NWS", "sportsg.nws"};
  for (const Case& c : cases) {
    for (const std::string& name : files) WriteFile(name, "earlier run of " + name + "\r\n");
    std::remove("BAD.TXT");
    if (c.create) WriteFile("BAD.TXT", "");
    try {
      for (int n = 1; n <= 3; ++n) {
        article_.ArticleNumber = static_cast<std::int16_t>(n);
        article_.ArticleFile = n == c.failing ? "BAD.TXT     " : "STORY.TXT   ";
        WriteArticle();
      }
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(c.code, FailureNumber(failure.Code)) << c.what;
      EXPECT_EQ(5000, failure.Line) << c.what;
    }
    // As the run does on its way out.
    DiscardAsideFiles();
    CloseAllChannels();
    EXPECT_EQ(files, NewsDirectory()) << c.what << ": nothing written aside stays";
    for (const std::string& name : files) {
      EXPECT_EQ("earlier run of " + name + "\r\n", ReadFile(name)) << c.what;
    }
  }
}

TEST_F(NewsFiles, ReplacementKeepsTheNameAndPermissionsOfTheFileItReplaces) {
  namespace fs = std::filesystem;
  WriteFile("sportsg.nws", "earlier\r\n");
  fs::permissions("sportsg.nws", fs::perms(0640));
  fs::create_directory("TARGETS");
  WriteFile("TARGETS/PLAIN.NWS", "earlier\r\n");
  fs::permissions("TARGETS/PLAIN.NWS", fs::perms(0604));
  fs::create_symlink("TARGETS/PLAIN.NWS", "SPORTS.NWS");
  WriteRun(1);
  EXPECT_EQ(GraphicsBlock(), ReadFile("sportsg.nws"));
  EXPECT_EQ(fs::perms(0640), fs::status("sportsg.nws").permissions());
  EXPECT_EQ((std::vector<std::string>{"SPORTS.NWS", "SPORTSC.NWS", "TARGETS", "sportsg.nws"}),
            NewsDirectory());
  // A link is replaced at its target and stays a link.
  EXPECT_TRUE(fs::is_symlink("SPORTS.NWS"));
  EXPECT_EQ(PlainFileBlock(), ReadFile("TARGETS/PLAIN.NWS"));
  EXPECT_EQ(fs::perms(0604), fs::status("TARGETS/PLAIN.NWS").permissions());
  EXPECT_EQ(1, std::distance(fs::directory_iterator("TARGETS"), fs::directory_iterator()));
}

TEST_F(NewsFiles, WhatKilledRunsLeftAsideGoesAtTheNextRun) {
  namespace fs = std::filesystem;
  // A process id that no process has: a child that has ended and been reaped.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
  const std::string dead = ".quillpost-" + std::to_string(gone) + "-";
  WriteFile(dead + "SPORTSG.NWS", "a killed run's");
  WriteFile(dead + "OTHERG.NWS", "another file's");
  WriteFile(".quillpost-1-SPORTSG.NWS", "a live run's");  // process 1 is always there
  WriteRun(1);
  EXPECT_FALSE(fs::exists(dead + "SPORTSG.NWS"));
  EXPECT_TRUE(fs::exists(dead + "OTHERG.NWS"));
  EXPECT_TRUE(fs::exists(".quillpost-1-SPORTSG.NWS"));
  EXPECT_EQ(GraphicsBlock(), ReadFile("SPORTSG.NWS"));
}

TEST_F(NewsFiles, FailuresOfTheNewsFileCarryTheWritersLabel) {
  using Writer = void (*)(const NewsConfig&, const NewsArticle&);
  struct Case {
    Writer write;
    std::uint16_t label;
    const char* file;
  };
  const Case cases[] = {{WriteGraphicsNews, 1000, "SPORTSG.NWS"},
                        {WritePlainNews, 2000, "SPORTS.NWS"},
                        {WriteColourNews, 3000, "SPORTSC.NWS"}};
  const auto expect_failure = [&](const Case& c, const NewsConfig& config, FailureCode code) {
    SCOPED_TRACE(c.file);
    article_.ArticleIdentity = test::IdentityOf(article_.ArticleFile);
    const Failure failure = test::RaisedFailure([&] { c.write(config, article_); });
    EXPECT_EQ(code, failure.Code);
    EXPECT_EQ(c.label, failure.Line);
    CloseAllChannels();
  };
  for (const Case& c : cases) {
    NewsConfig missing_dir = config_;
    missing_dir.OutputPath = "NODIR\\";
    expect_failure(c, missing_dir, FailureCode::PathNotFound);
  }

  // TopLine and BottomLine long enough that a file's first write comes in
  // the third article's TopLine: the buffer of a file written aside is
  // written when it is full, and no body copy before has filled it.
  config_.TopLine = std::string(30000, 'T');
  config_.BottomLine = std::string(30000, 'B');
  for (const Case& c : cases) {
    test::FaultHost host;
    test::ScopedHost installed(host);
    host.AddFault({test::HostCall::Write, ENOSPC, c.file, 0, 0});
    for (std::int16_t n = 1; n <= 2; ++n) {
      article_.ArticleNumber = n;
      article_.ArticleIdentity = test::IdentityOf(article_.ArticleFile);
      c.write(config_, article_);
    }
    article_.ArticleNumber = 3;
    expect_failure(c, config_, FailureCode::DiskFull);
    article_.ArticleNumber = 1;
  }
}

// What a power cut or a signal may find: each news file on the disk whole
// before any rename, the renames under signals held back, then the
// directory synced.

TEST_F(NewsFiles, EveryFileSyncedBeforeAnyRenameAndTheDirectorySyncedAfter) {
  fs::create_directory("NEWS");
  config_.OutputPath = "NEWS\\";
  test::FaultHost host;
  test::ScopedHost installed(host);
  WriteArticle();
  std::vector<std::string> calls;
  host.SetBeforeCall([&](test::HostCall call, const std::string& path) {
    if (call != test::HostCall::Sync && call != test::HostCall::Rename) return;
    // An aside file by the news file it is for; the directory by its name.
    std::string name = fs::path(path).filename().string();
    if (name.starts_with(".quillpost-")) name = name.substr(name.rfind('-') + 1);
    calls.push_back((call == test::HostCall::Sync ? "sync " : "rename ") + name +
                    (host.SignalsHeld() ? " (held)" : ""));
  });
  PutAsideFilesInPlace();
  host.SetBeforeCall(nullptr);
  EXPECT_FALSE(host.SignalsHeld());
  // One directory for the three: it is synced once.
  const std::vector<std::string> expected = {
      "sync SPORTSG.NWS",          "sync SPORTS.NWS",          "sync SPORTSC.NWS",
      "rename SPORTSG.NWS (held)", "rename SPORTS.NWS (held)", "rename SPORTSC.NWS (held)",
      "sync NEWS (held)"};
  EXPECT_EQ(expected, calls);
  EXPECT_NE(std::string::npos, ReadFile("NEWS/SPORTSC.NWS").find("Big win"));
}

TEST_F(NewsFilesInMemory, LargeFileGoesToTheDiskWhileWrittenAndAFailedStartIsNoFailure) {
  // An article of some 3 MB: each news file is sent on its way to the disk
  // as it grows, not only synced before its rename. The first start fails:
  // it is only a hint, and the run goes on.
  std::string story = "Big win\r\n";
  while (story.size() < (3u << 20)) story += "The home team won, and won, and won again.\r\n";
  host_.WriteFile("STORY.TXT", story);
  article_.ArticleIdentity = test::IdentityOf("STORY.TXT");
  test::FaultHost host(host_);
  test::ScopedHost installed(host);
  host.AddFault({test::HostCall::Sync, EIO, "SPORTSG.NWS", 0, 1});
  int started = 0;
  host.SetBeforeCall([&](test::HostCall call, const std::string& path) {
    if (call == test::HostCall::Sync && path.ends_with("-SPORTSG.NWS")) ++started;
  });
  WriteArticle();
  host.SetBeforeCall(nullptr);
  EXPECT_GE(started, 2);
  PutAsideFilesInPlace();
  const std::string published = host_.Contents("SPORTSG.NWS");
  EXPECT_GT(published.size(), story.size());
  EXPECT_TRUE(published.ends_with(config_.BottomLine + kCrLf));
}

// Room set aside before a block is handed to a writer thread, in the order
// the run's thread would write the blocks: a full disk fails the same write,
// with its file, code and label, as where the file system sets no room aside
// and the run's thread meets the full disk in the write itself.
class NewsFilesWithRoom : public NewsFilesInMemory {
 protected:
  static constexpr const char* kNews[] = {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"};

  NewsFilesWithRoom() {
    // Bodies of some 400 KB: copied from the graphics file to the others,
    // to both at once, behind buffers the run has filled.
    host_.WriteFile("BIG.TXT", LongArticle(4000).Text);
  }

  // The run's articles, a short and a long one in turn, with the news files
  // of the run before in place; the failure that ended it, if any, and then
  // the news files are those of the run before.
  std::optional<Failure> Run(const std::vector<test::HostFault>& faults) {
    for (const char* name : kNews) host_.WriteFile(name, "earlier\r\n");
    test::FaultHost host(host_);
    test::ScopedHost installed(host);
    for (const test::HostFault& fault : faults) host.AddFault(fault);
    std::optional<Failure> failed;
    try {
      for (std::int16_t n = 1; n <= 6; ++n) {
        const char* name = n % 2 == 1 ? "STORY.TXT" : "BIG.TXT";
        article_.ArticleNumber = n;
        article_.ArticleFile = std::string(name) + "   ";
        article_.ArticleIdentity = test::IdentityOf(name);
        WriteArticleNews(config_, article_);
      }
      PutAsideFilesInPlace();
    } catch (const Failure& failure) {
      failed = failure;
      DiscardAsideFiles();
      for (const char* name : kNews) EXPECT_EQ("earlier\r\n", host_.Contents(name)) << name;
    }
    CloseAllChannels();
    for (const std::string& name : host_.Names(".")) {
      EXPECT_FALSE(name.starts_with(".quillpost-")) << name;
    }
    return failed;
  }

  // Runs without room set aside: the file system cannot.
  std::optional<Failure> RunWithoutRoom(std::vector<test::HostFault> faults) {
    faults.push_back({test::HostCall::Reserve, EOPNOTSUPP, "", 0, 0});
    return Run(faults);
  }

  static void ExpectSameFailure(const std::optional<Failure>& expected,
                                const std::optional<Failure>& actual) {
    ASSERT_EQ(expected.has_value(), actual.has_value());
    if (!expected) return;
    EXPECT_EQ(expected->Code, actual->Code);
    EXPECT_EQ(expected->Line, actual->Line);
    EXPECT_EQ(expected->Module, actual->Module);
    EXPECT_EQ(expected->FileName, actual->FileName);
    EXPECT_EQ(expected->HostError, actual->HostError);
  }
};

TEST_F(NewsFilesWithRoom, ARefusedRoomIsTheFailureOfTheWriteItWasFor) {
  for (const char* file : kNews) {
    for (const int error : {ENOSPC, EDQUOT, EFBIG}) {
      SCOPED_TRACE(std::string(file) + " " + std::to_string(error));
      const std::optional<Failure> written = RunWithoutRoom(
          {{test::HostCall::Write, error, file, 0, 0}, {test::HostCall::Copy, error, file, 0, 0}});
      ASSERT_TRUE(written.has_value());
      EXPECT_NE(std::string::npos, written->FileName.find(file)) << written->FileName;
      ExpectSameFailure(written, Run({{test::HostCall::Reserve, error, file, 0, 0}}));
    }
  }
}

TEST_F(NewsFilesWithRoom, AFullDiskFailsTheWriteItFailsWithoutRoomSetAside) {
  // The room set aside ahead of the blocks is given back once a disk has no
  // more, and the exact room set aside from then on: whatever the space, the
  // write that finds the disk full is the same, in whichever file.
  ASSERT_FALSE(Run({}).has_value());
  std::uint64_t used = 0;
  for (const std::string& name : host_.Names(".")) used += host_.Info(name)->AllocatedBytes;
  std::uint64_t published = 0;
  for (const char* name : kNews) published += host_.Info(name)->AllocatedBytes;
  // The run before's files stand where the new ones are written, three blocks.
  const std::uint64_t before = used - published + 3 * 4096;
  std::vector<std::string> failed_files;
  for (std::uint64_t part = 0; part <= 40; ++part) {
    const std::uint64_t space = before + published * part / 40;
    SCOPED_TRACE(space);
    host_.SetSpace(space);
    const std::optional<Failure> written = RunWithoutRoom({});
    ExpectSameFailure(written, Run({}));
    if (written && std::ranges::find(failed_files, written->FileName) == failed_files.end()) {
      failed_files.push_back(written->FileName);
    }
  }
  host_.SetSpace(UINT64_MAX);
  // The sweep met the full disk in each of the three files.
  EXPECT_EQ(3u, failed_files.size());
}

TEST_F(NewsFiles, FailedSyncOfAnyFileLeavesEveryEarlierFile) {
  for (const char* failing : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
    SCOPED_TRACE(failing);
    for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
      WriteFile(name, "earlier\r\n");
    }
    test::FaultHost host;
    test::ScopedHost installed(host);
    WriteArticle();
    host.AddFault({test::HostCall::Sync, EIO, failing, 0, 1});
    const Failure failure = test::RaisedFailure([] { PutAsideFilesInPlace(); });
    EXPECT_EQ(FailureCode::DeviceIOError, failure.Code);
    EXPECT_EQ(failing,
              failure.FileName.substr(failure.FileName.size() - std::string(failing).size()));
    EXPECT_FALSE(host.SignalsHeld());
    DiscardAsideFiles();
    for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
      EXPECT_EQ("earlier\r\n", ReadFile(name)) << name;
    }
    for (const auto& entry : fs::directory_iterator(".")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".quillpost-")) << entry.path();
    }
  }
}

// Races in an output directory that another user can write to: the hook
// swaps names between two of the run's host calls.

TEST_F(NewsFiles, EntrySwappedInUnderTheAsideNameBeforeItsRenameFailsTheRun) {
  // Between the check of the aside file and its rename, its name is made to
  // hold another entry: the rename puts that in place, and the run says so.
  struct Case {
    const char* Label;
    void (*Plant)(const std::string& name);
  };
  const Case cases[] = {
      {"link", [](const std::string& name) { fs::create_symlink("/etc/passwd", name); }},
      {"FIFO", [](const std::string& name) { ASSERT_EQ(0, mkfifo(name.c_str(), 0644)); }},
      {"file", [](const std::string& name) { WriteFile(name, "planted\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::error_code ignored;
    for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS", "TAKEN.NWS"}) {
      fs::remove(name, ignored);
    }
    test::FaultHost host;
    test::ScopedHost installed(host);
    WriteArticle();
    bool swapped = false;
    host.SetBeforeCall([&](test::HostCall call, const std::string& path) {
      if (swapped || call != test::HostCall::Rename) return;
      swapped = true;
      const std::string aside = fs::path(path).filename().string();
      fs::rename(aside, "TAKEN.NWS");
      c.Plant(aside);
    });
    const Failure failure = test::RaisedFailure([] { PutAsideFilesInPlace(); });
    host.SetBeforeCall(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(FailureCode::PermissionDenied, failure.Code);
    EXPECT_EQ("SPORTSG.NWS", failure.FileName);
    EXPECT_FALSE(host.SignalsHeld());
    DiscardAsideFiles();
    // Nothing else went in place after it.
    EXPECT_FALSE(fs::exists("SPORTS.NWS"));
    EXPECT_FALSE(fs::exists("SPORTSC.NWS"));
  }
}

TEST_F(NewsFiles, LinkTargetsDirectorySwappedForALinkMidRunLandsNothingThere) {
  // The news files are links into PUB; once the files are begun aside, PUB
  // is swapped for a link to a directory the run's user alone may write.
  fs::create_directory("PUB");
  fs::create_directory("PRIVATE");
  fs::create_directory("NEWS");
  for (const char* name : {"SPORTSG.NWS", "SPORTS.NWS", "SPORTSC.NWS"}) {
    WriteFile(fs::path("PUB") / name, "earlier\r\n");
    fs::create_symlink(fs::path("../PUB") / name, fs::path("NEWS") / name);
  }
  config_.OutputPath = "NEWS\\";
  test::FaultHost host;
  test::ScopedHost installed(host);
  bool swapped = false;
  host.SetBeforeCall([&](test::HostCall call, const std::string&) {
    if (!swapped && call == test::HostCall::Rename) {
      swapped = true;
      fs::rename("PUB", "PUB.OLD");
      fs::create_directory_symlink("PRIVATE", "PUB");
    }
  });
  WriteArticle();
  PutAsideFilesInPlace();
  host.SetBeforeCall(nullptr);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(fs::is_empty("PRIVATE"));
  EXPECT_NE(std::string::npos, ReadFile("PUB.OLD/SPORTSG.NWS").find("Big win"));
}

TEST_F(NewsFiles, AsideFileSwappedBetweenArticlesIsNeitherWrittenOnNorPublished) {
  WriteArticle();
  std::string aside;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".quillpost-") && name.ends_with("-SPORTSG.NWS")) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  fs::rename(aside, "TAKEN.NWS");
  WriteFile(aside, "planted\r\n");
  article_.ArticleNumber = 2;
  // The file begun is held open: the run goes on writing it, not the name.
  WriteArticle();
  const Failure failure = test::RaisedFailure([] { PutAsideFilesInPlace(); });
  EXPECT_EQ(FailureCode::PermissionDenied, failure.Code);
  EXPECT_EQ("planted\r\n", ReadFile(aside));
  EXPECT_FALSE(fs::exists("SPORTSG.NWS"));
  EXPECT_NE(std::string::npos, ReadFile("TAKEN.NWS").find("Big win"));
  CloseAllChannels();
  DiscardAsideFiles();
}

TEST_F(NewsFiles, AsideNamesCannotBeForetold) {
  // What an earlier form of the name, for this very process, would have been.
  WriteFile(".quillpost-" + std::to_string(getpid()) + "-SPORTSG.NWS", "planted\r\n");
  WriteArticle();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".quillpost-")) names.push_back(name);
  }
  // The planted one stays; three more, one for each news file, all different.
  EXPECT_EQ(4u, names.size());
  PutAsideFilesInPlace();
  EXPECT_NE(std::string::npos, ReadFile("SPORTSG.NWS").find("Big win"));
}

// The owner rules of a replaced file, in memory, where the run is a plain
// user: another user's conference directory that the sysop's group may write.
TEST_F(NewsFilesInMemory, AnotherUsersFileIsNotReplacedAndItsBitsAreNotCopied) {
  host_.MakeDirectory("/srv");
  host_.MakeDirectory("/srv/conf", 0775);
  host_.SetOwner("/srv/conf", 65534, 1000);
  host_.ChangeDirectory("/srv/conf");
  host_.WriteFile("STORY.TXT", kStory);
  host_.WriteFile("SPORTSG.NWS", "theirs\r\n", 0777);
  host_.SetOwner("SPORTSG.NWS", 65534, 65534);
  host_.WriteFile("SPORTS.NWS", "a third's\r\n", 0666);
  host_.SetOwner("SPORTS.NWS", 65533, 65533);
  article_.ArticleIdentity = test::IdentityOf("STORY.TXT");
  EXPECT_NO_THROW(WriteGraphicsNews(config_, article_));
  const Failure failure = test::RaisedFailure([&] { WritePlainNews(config_, article_); });
  EXPECT_EQ(FailureCode::PermissionDenied, failure.Code);
  CloseAllChannels();
  PutAsideFilesInPlace();
  const HostFileInfo replaced = *host_.Info("SPORTSG.NWS");
  EXPECT_EQ(1000u, replaced.Owner);
  // A new file's bits under the umask of 022: none of the 0777 of theirs.
  EXPECT_EQ(0644u, replaced.Permissions);
  EXPECT_NE(std::string::npos, host_.Contents("SPORTSG.NWS").find("Big win"));
  EXPECT_EQ("a third's\r\n", host_.Contents("SPORTS.NWS"));
}

}  // namespace
}  // namespace qp
