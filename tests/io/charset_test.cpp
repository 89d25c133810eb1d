/*
 * Checks the translation between UTF-8 and code page 437 in both directions, the recognition of
 * UTF-8 in data, and the choice a channel makes from it. The first tests call translation and
 * recognition directly, with tables of bytes. Utf8Check is fed in blocks and keeps its state
 * between them. The channel tests go through a real file or a pipe and keep one order, open,
 * decide, then read lines, because the decision may drop a leading mark from what is read.
 */
#include "io/charset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "io/channels.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

// Each text with the bytes it must give, every byte written out.
TEST(TranslateText, GivesCodePage437Bytes) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string expected;
  };
  // Literals are split where a letter such as b would otherwise count as one more digit of the hex
  // escape before it. For malformed input the number of question marks matters: E2 80 before b is
  // the start of a valid sequence and gives one, while in C0 AF E0 80 AF no two bytes begin a
  // valid sequence, so its five bytes give five.
  const Case cases[] = {
      {"ASCII, controls and escapes", "A\t\x1B[1;33mz~\x7F", "A\t\x1B[1;33mz~\x7F"},
      {"letters code page 437 holds", "Caf\xC3\xA9 Z\xC3\xBCrich \xC3\x85",
       "Caf\x82 Z\x81rich \x8F"},
      {"no-break space",
       "a\xC2\xA0"
       "b",
       "a\xFF"
       "b"},
      {"box drawing", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x94\x82", "\xC9\xCD\xBB\xB3"},
      {"Greek and mathematics of the upper half",
       "\xCE\xB1\xC3\x9F\xCF\x80\xE2\x88\x9E\xE2\x89\xA4", "\xE0\xE1\xE3\xEC\xF3"},
      {"composed first: e and a combining acute", "e\xCC\x81", "\x82"},
      {"composed first: the ohm sign is omega", "\xE2\x84\xA6", "\xEA"},
      {"single quotes", "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B", "''''"},
      {"double quotes", "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E\xE2\x80\x9F", "\"\"\"\""},
      {"hyphens, dashes and the minus sign",
       "\xE2\x80\x90\xE2\x80\x91\xE2\x80\x92\xE2\x80\x93\xE2\x80\x94\xE2\x80\x95\xE2\x88\x92",
       "-------"},
      {"bullet", "\xE2\x80\xA2 item", "\xF9 item"},
      {"euro, copyright, registered", "5\xE2\x82\xAC \xC2\xA9 \xC2\xAE", "5EUR (C) (R)"},
      {"decomposed less its marks",
       "S\xC3\xA3o \xC5\x81"
       "\xC3\xB3"
       "d\xC5\xBA",
       "Sao ?\xA2"
       "dz"},
      {"compatibility forms", "\xE2\x80\xA6\xE2\x84\xA2\xEF\xAC\x81\xEF\xBC\xA1\xC7\x84",
       "...TMfiADZ"},
      {"a decomposition with a character code page 437 lacks", "\xE2\x85\x93", "?"},
      {"a combining mark that composes with nothing is dropped", "x\xCC\x83", "x"},
      {"no code page 437 form at all", "\xE2\x98\xBA \xE4\xB8\xAD \xF0\x9F\x98\x80", "? ? ?"},
      {"C1 control", "\xC2\x85", "?"},
      {"the issue's title",
       "Caf\xC3\xA9 owners\xE2\x80\x99 \xE2\x80\x9C"
       "derby\xE2\x80\x9D \xE2\x80\x93 2026\xE2\x80\xA6",
       "Caf\x82 owners' \"derby\" - 2026..."},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"a cut-short sequence is one ?",
       "a\xE2\x80"
       "b",
       "a?b"},
      {"a cut-short sequence at the end", "a\xF0\x9F\x98", "a?"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "?????"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, TranslateText(c.utf8)) << c.what;
  }
}

TEST(TranslateText, IsTheWayBackOfEveryUpperHalfByte) {
  // The counter is an int because an eight-bit char can never reach 256, and the loop would not
  // end.
  for (int byte = 128; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(one, TranslateText(Cp437ToUtf8(one))) << byte;
  }
  // The round trip alone would also pass if both directions shared a wrong pair, so this line
  // fixes three of them: C9 is U+2554, 82 is U+00E9 and FF is U+00A0.
  EXPECT_EQ("\xE2\x95\x94 Caf\xC3\xA9\xC2\xA0", Cp437ToUtf8("\xC9 Caf\x82\xFF"));
}

TEST(LooksLikeUtf8, NeedsValidDataWithAMultiByteSequenceOrAMark) {
  struct Case {
    const char* what;
    std::string data;
    bool expected;
  };
  // ASCII alone gives false, since it reads the same in both character sets. A leading mark
  // settles the matter even with an invalid byte behind it, as in EF BB BF Caf 82. Without the
  // mark one bad byte outweighs valid sequences, as in C3 A9 and 82. C9 CD fails because C9 asks
  // for a continuation byte and CD is another lead byte.
  const Case cases[] = {
      {"ASCII alone", "Plain text\r\nonly\r\n", false},
      {"empty", "", false},
      {"two-byte letter", "Caf\xC3\xA9\r\n", true},
      {"four-byte sequence", "\xF0\x9F\x98\x80", true},
      {"the mark alone", "\xEF\xBB\xBF", true},
      {"the mark before code page 437 bytes",
       "\xEF\xBB\xBF"
       "Caf\x82",
       true},
      {"code page 437 box drawing and accents",
       "\xC9\xCD\xCD\xBB\r\n\xBA Caf\x82 \x81"
       "ber \x84\x94\x81 \xBA\r\n\xC8\xCD\xCD\xBC\r\n",
       false},
      {"a code page 437 pair that is no sequence", "\xC9\xCD", false},
      {"valid, then a lone byte", "\xC3\xA9 and \x82", false},
      {"overlong", "\xC0\xAF", false},
      {"overlong of three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short at the end", "Caf\xC3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, LooksLikeUtf8(c.data)) << c.what;
}

TEST(Utf8Check, FollowsASequenceAcrossBlocks) {
  Utf8Check check;
  // E2 announces three bytes and only two have come, so the check has to hold the sequence open
  // until the next block.
  check.Take("ab\xE2\x80");
  EXPECT_FALSE(check.IsUtf8());
  EXPECT_TRUE(check.IsUtf8(true)) << "a sequence cut by the end of what was looked at";
  // 94 completes E2 80 94, which is U+2014; judged without the block before, it would be a lone
  // continuation byte.
  check.Take("\x94 end");
  EXPECT_TRUE(check.IsUtf8());
  // FF occurs in no UTF-8 sequence. The failure holds even when an open end is allowed.
  check.Take("\xFF");
  EXPECT_TRUE(check.Failed());
  EXPECT_FALSE(check.IsUtf8(true));
}

// The channel's data after the decision, read line by line.
class ChannelCharset : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, so a channel left open by a test that threw is closed first.
  void TearDown() override { CloseAllChannels(); }

  // Whether `bytes` in a file are read as UTF-8 under `setting`, and the
  // first line read afterwards.
  std::pair<bool, std::string> Decide(const std::string& bytes, InputCharset setting) {
    test::WriteFile("IN.TXT", bytes);
    OpenChannel(3, "IN.TXT", ChannelMode::Input);
    // Has to come before the first read, as the line returned below must already lack a dropped
    // mark.
    const bool utf8 = DecideChannelCharset(3, setting);
    // The text "(end)" keeps data without a line apart from data whose first line is empty.
    std::string line = ChannelAtEnd(3) ? "(end)" : ReadLine(3);
    CloseChannels({3});
    return {utf8, line};
  }

  test::ScopedTempDir dir_;
};

TEST_F(ChannelCharset, LooksAtTheDataBeforeCtrlZAndDropsTheMark) {
  const std::string box = "\xC9\xCD\xBB Caf\x82\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    InputCharset setting;
    bool utf8;
    std::string line;
  };
  // The lines come back in the bytes of the file: the decision drops a mark but translates
  // nothing. Only Auto looks for evidence; Cp437 gives false even with a mark, and Utf8 gives true
  // even for bytes that are not valid UTF-8.
  const Case cases[] = {
      {"code page 437 stays byte for byte", box, InputCharset::Auto, false, "\xC9\xCD\xBB Caf\x82"},
      {"UTF-8", "Caf\xC3\xA9\r\n", InputCharset::Auto, true, "Caf\xC3\xA9"},
      {"the mark is dropped", "\xEF\xBB\xBFTitle\r\n", InputCharset::Auto, true, "Title"},
      {"UTF-8 behind a Ctrl-Z is not data", "Plain\r\n\x1A\xC3\xA9", InputCharset::Auto, false,
       "Plain"},
      {"a code page 437 byte behind a Ctrl-Z is not data", "Caf\xC3\xA9\r\n\x1A\x82",
       InputCharset::Auto, true, "Caf\xC3\xA9"},
      {"a mark behind the data's start is kept", "A\xEF\xBB\xBF\r\n", InputCharset::Auto, true,
       "A\xEF\xBB\xBF"},
      {"cp437 keeps even a mark", "\xEF\xBB\xBFTitle\r\n", InputCharset::Cp437, false,
       "\xEF\xBB\xBFTitle"},
      {"utf-8 takes code page 437 bytes as UTF-8", box, InputCharset::Utf8, true,
       "\xC9\xCD\xBB Caf\x82"},
      {"utf-8 drops the mark", "\xEF\xBB\xBFTitle\r\n", InputCharset::Utf8, true, "Title"},
      {"the mark alone", "\xEF\xBB\xBF", InputCharset::Auto, true, "(end)"},
      {"empty", "", InputCharset::Auto, false, "(end)"},
  };
  for (const Case& c : cases) {
    const auto [utf8, line] = Decide(c.bytes, c.setting);
    EXPECT_EQ(c.utf8, utf8) << c.what;
    EXPECT_EQ(c.line, line) << c.what;
  }
}

TEST_F(ChannelCharset, AFileLongerThanTheReadBufferIsLookedAtWhole) {
  // The one code page 437 byte lies far behind the first block.
  std::string text = "\xC3\xA9\r\n" + std::string(100000, 'x') + "\x82\r\n";
  // The valid C3 A9 at the start would make a look at the first block alone answer true.
  EXPECT_FALSE(Decide(text, InputCharset::Auto).first);
  // The reverse case: the first block is plain ASCII, which alone would give false, and the only
  // evidence for UTF-8 comes after 100000 bytes.
  text = std::string(100000, 'x') + "\xC3\xA9\r\n";
  EXPECT_TRUE(Decide(text, InputCharset::Auto).first);
}

// A pipe cannot be rewound, so the bytes the decision looks at have to be kept for the ReadLine
// calls that follow.
TEST_F(ChannelCharset, APipeIsReadOnceAndLosesNoByte) {
  // A pipe on one of the run's descriptors, as `quillpost <(make-config)` gives.
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  const std::string text =
      "\xEF\xBB\xBF"
      "Caf\xC3\xA9\r\nSecond\r\n";
  std::thread writer([&] {
    EXPECT_EQ(static_cast<long>(text.size()), write(ends[1], text.data(), text.size()));
    // Without this close the reader would wait for more data instead of finding the end.
    close(ends[1]);
  });
  OpenChosenChannel(1, "/dev/fd/" + std::to_string(ends[0]));
  // Closed before anything is read, so the channel has to read through a descriptor of its own.
  close(ends[0]);
  const bool utf8 = DecideChannelCharset(1, InputCharset::Auto);
  const std::string first = ReadLine(1);
  const std::string second = ReadLine(1);
  const bool at_end = ChannelAtEnd(1);
  CloseChannels({1});
  // The results are gathered first and checked after the join, so the thread has ended before it
  // is destroyed; destroying a joinable std::thread terminates the process.
  writer.join();
  EXPECT_TRUE(utf8);
  EXPECT_EQ("Caf\xC3\xA9", first);
  EXPECT_EQ("Second", second);
  EXPECT_TRUE(at_end);
}

}  // namespace
}  // namespace qp
