/*
 * Checks the way of a text from unknown bytes to code page 437, first by its single steps and then
 * through a channel. TranslateText is held against bytes written out by hand and against iconv's
 * own substitutes; DetectCharset and CharsetJudge must name the charset, wherever the data happens
 * to be split. Utf16Decoder must give the same UTF-8 for any split as well. The channel tests put
 * these together: a file or pipe is opened, DecideChannelCharset is called before anything is
 * read, and the lines that follow must be complete. Those lines come in the charset decided, with
 * UTF-16 already turned into UTF-8, so translation is left to the reader.
 */
#include "io/text/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>

#include "io/channels/channels.h"
#include "io/text/cp437.h"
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
  // Two cases show the order of the steps. é with a combining cedilla is first recomposed as ȩ and
  // an acute; code page 437 has neither, so a bare e remains and not 82. ED A0 80 is no sequence,
  // because ED takes only 80 to 9F behind it, so its bytes are read singly as Windows-1252: í, a
  // no-break space and the euro, which give A1, FF and EUR.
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
      {"composed first: a mark on a letter composed before", "\xC3\xA9\xCC\xA7", "e"},
      {"composed first: the ohm sign is omega", "\xE2\x84\xA6", "\xEA"},
      {"single quotes", "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B", "''''"},
      {"double quotes, the low one better than iconv's ,,",
       "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E\xE2\x80\x9F", "\"\"\"\""},
      {"hyphens, dashes and the minus sign",
       "\xE2\x80\x90\xE2\x80\x91\xE2\x80\x92\xE2\x80\x93\xE2\x80\x94\xE2\x80\x95\xE2\x88\x92",
       "-------"},
      {"bullet, and the bullet operator code page 437 holds", "\xE2\x80\xA2 \xE2\x88\x99",
       "\xF9 \xF9"},
      {"euro, copyright, registered", "5\xE2\x82\xAC \xC2\xA9 \xC2\xAE", "5EUR (C) (R)"},
      {"Greek mu as the micro sign", "5 \xCE\xBCm", "5 \xE6m"},
      {"decomposed less its marks", "S\xC3\xA3o \xC3\xB3\xC5\xBA", "Sao \xA2z"},
      {"compatibility forms", "\xE2\x80\xA6\xE2\x84\xA2\xEF\xAC\x81\xEF\xBC\xA1\xC7\x84",
       "...TMfiADZ"},
      {"letters with no decomposition, by iconv",
       "sm\xC3\xB8rrebr\xC3\xB8"
       "d, \xC5\x81\xC3\xB3"
       "dz, \xC5\x92uvre, \xC3\xB0\xC3\xBE\xC4\x91\xC4\xB1",
       "smorrebrod, L\xA2"
       "dz, OEuvre, dthdi"},
      {"signs by iconv",
       "\xC3\x97 \xC2\xBE \xE2\x85\x93 \xE2\x86\x90 \xE2\x86\x92 \xE2\x87\x92 \xE2\x86\x94 "
       "\xE2\x80\xB9\xE2\x80\xBA \xE2\x82\xB9 \xE2\x82\xA9 \xE2\x82\xBD",
       "x  3/4   1/3  <- -> => <-> <> INR KRW RUB"},
      {"negated relations keep their negation",
       "2 + 2 \xE2\x89\xA0 5, x \xE2\x89\xB0 y, a \xE2\x89\xA2 b, p \xE2\x89\xAE q",
       "2 + 2 != 5, x !<= y, a !== b, p !< q"},
      {"a negation written as a sign and the long solidus overlay", "=\xCC\xB8 <\xCC\xB8", "!= !<"},
      {"format characters are dropped",
       "zero\xE2\x80\x8Bwidth, jo\xE2\x80\x8Din, non\xE2\x80\x8Cjoin, word\xE2\x81\xA0joiner, "
       "\xE2\x80\x8Eltr\xE2\x80\x8F, in\xEF\xBB\xBFside, hy\xC2\xADphen, \xE2\x80\xAA"
       "embed\xE2\x80\xAC",
       "zerowidth, join, nonjoin, wordjoiner, ltr, inside, hyphen, embed"},
      {"a combining mark that composes with nothing is dropped", "x\xCC\x83 \xCC\x81", "x "},
      {"iconv's own substitute", "\xE2\x98\xBA", ":)"},
      {"no code page 437 form at all", "\xE4\xB8\xAD \xF0\x9F\x98\x80", "? ?"},
      {"C1 control", "\xC2\x85", "?"},
      {"the issue's title",
       "Caf\xC3\xA9 owners\xE2\x80\x99 \xE2\x80\x9C"
       "derby\xE2\x80\x9D \xE2\x80\x93 2026\xE2\x80\xA6",
       "Caf\x82 owners' \"derby\" - 2026..."},
      {"a Latin-1 word amid UTF-8", "r\xE9sum\xE9 \xC3\xA9t\xC3\xA9", "r\x82sum\x82 \x82t\x82"},
      {"lone bytes read as Windows-1252",
       "a\x80"
       "b\x93q\x94 \xC3",
       "aEURb\"q\" A"},
      {"a byte Windows-1252 has no character for", "a\x81", "a?"},
      {"a cut-short sequence is one ?",
       "a\xE2\x80"
       "b",
       "a?b"},
      {"a cut-short sequence at the end", "a\xF0\x9F\x98", "a?"},
      {"a surrogate: ED begins no sequence before A0", "\xED\xA0\x80",
       "\xA1\xFF"
       "EUR"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, TranslateText(c.utf8)) << c.what;
  }
}

TEST(TranslateText, ReadsWindows1252ByteByByte) {
  // The signs at the end are chosen because their bytes mean something else in code page 437: DF
  // is ß and becomes E1, D7 is the multiplication sign and becomes x, BD is ½ and becomes AB.
  EXPECT_EQ("Caf\x82 \"Se\xA4or\" M\x81ller - EUR5, \xE1, x, 1\xAB",
            TranslateText("Caf\xE9 \x93Se\xF1or\x94 M\xFCller \x97 \x80"
                          "5, \xDF, \xD7, 1\xBD",
                          InputCharset::Cp1252));
  // These five are the bytes to which Windows-1252 assigns no character.
  EXPECT_EQ("? ? ? ? ?", TranslateText("\x81 \x8D \x8F \x90 \x9D", InputCharset::Cp1252));
  // Its upper half is Latin-1, which translates as the same text in UTF-8 does.
  for (int byte = 0xA0; byte < 0x100; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    // Builds the two-byte UTF-8 form of U+00A0 to U+00FF. For E9, the upper two bits give C3 and
    // the lower six give A9.
    const std::string utf8 = {static_cast<char>(0xC0 | (byte >> 6)),
                              static_cast<char>(0x80 | (byte & 0x3F))};
    EXPECT_EQ(TranslateText(utf8), TranslateText(one, InputCharset::Cp1252)) << byte;
  }
  const std::string box = "\xC9\xCD\xBB Caf\x82";
  // Text already in code page 437 must come back byte for byte, box characters and letters alike.
  EXPECT_EQ(box, TranslateText(box, InputCharset::Cp437));
}

TEST(TranslateText, IsTheWayBackOfEveryUpperHalfByte) {
  for (int byte = 128; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    // Holds only if Cp437ToUtf8 gives each of the 128 bytes a character of its own and
    // TranslateText prefers the exact character to any substitute.
    EXPECT_EQ(one, TranslateText(Cp437ToUtf8(one))) << byte;
  }
}

// iconv's transliteration for one code point in the locale in use, or "?"
// where it has none.
std::string IconvSubstitute(iconv_t converter, char32_t c) {
  char in[4];
  // The converter is opened for UTF-32LE, so the lowest byte goes first whatever the machine's own
  // order: U+20AC becomes AC 20 00 00.
  for (int i = 0; i < 4; ++i) in[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
  char out[256];
  char* in_at = in;
  std::size_t in_left = sizeof in;
  char* out_at = out;
  std::size_t out_left = sizeof out;
  // A call with null pointers puts the converter back in its initial state, so a code point that
  // failed before cannot affect this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
    return "?";
  }
  // iconv has moved out_at behind what it wrote, so the distance is the length. A substitute may
  // be several characters, such as EUR.
  return std::string(out, static_cast<std::size_t>(out_at - out));
}

// Expects a code point from 0x80 up, since the shortest form it writes has two bytes; the loop
// that uses it starts at 0xA0. U+20AC gives E2 82 AC: 2 from the top bits, 2 from the middle six
// and 2C from the last six.
std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  // The last six bits are written in the same way for all three lengths, so they stand outside the
  // branches.
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

// The program runs in the C locale, as this test does; iconv is asked in
// C.UTF-8 beside it.
TEST(TranslateText, WritesNoQuestionMarkWhereIconvHasASubstitute) {
  const locale_t c_utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c_utf8 == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no C.UTF-8 locale here";
  // uselocale changes the locale of this thread only and returns the one in use before, which is
  // needed to switch back and forth below.
  const locale_t before = uselocale(c_utf8);
  // //TRANSLIT makes iconv write a substitute where code page 437 lacks the character, which is
  // the very thing to compare with.
  const iconv_t converter = iconv_open("CP437//TRANSLIT", "UTF-32LE");
  ASSERT_NE(reinterpret_cast<iconv_t>(-1), converter);
  int iconv_has = 0;
  int we_have = 0;
  int worse = 0;
  for (char32_t c = 0xA0; c < 0x30000; ++c) {
    // Surrogates are halves of UTF-16 pairs and not characters, so neither side has anything to
    // translate.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string theirs = IconvSubstitute(converter, c);
    // The program's own translation is run in the locale it would normally have, so that it gets
    // no help from C.UTF-8; the loop then goes back for iconv.
    uselocale(before);
    const std::string ours = TranslateText(Utf8Of(c));
    uselocale(c_utf8);
    if (theirs != "?") ++iconv_has;
    if (ours != "?") ++we_have;
    // Only a question mark against a substitute counts. Where both have a form, the two may
    // differ, as the low double quote does above.
    if (ours == "?" && theirs != "?") {
      ++worse;
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << ": ? where iconv gives "
                    << theirs;
    }
  }
  iconv_close(converter);
  // The old locale must be back in use before the other is freed, since freeing a locale still in
  // use is undefined.
  uselocale(before);
  freelocale(c_utf8);
  // If iconv had hardly any substitutes, the loop would find nothing to complain of and prove
  // nothing, so their number is checked too.
  EXPECT_GT(iconv_has, 3000) << "iconv in C.UTF-8 transliterates less than it did";
  std::cout << "iconv: a substitute for " << iconv_has << " code points, the program for "
            << we_have << ", ? where iconv has one: " << worse << "\n";
}

TEST(DetectCharset, ReadsEachTextAsItWasWritten) {
  struct Case {
    const char* what;
    std::string data;
    InputCharset expected;
  };
  // Plain ASCII and empty data read the same in the byte charsets, and code page 437 is the answer
  // there. One stray byte beside one UTF-8 letter still leaves UTF-8, while three beside one make
  // it Windows-1252. E1 is ß in code page 437 and á in Windows-1252, a letter in both, so it tells
  // nothing. UTF-16 data is given with its length because a zero byte would end the literal.
  const Case cases[] = {
      {"ASCII alone", "Plain text\r\nonly\r\n", InputCharset::Cp437},
      {"empty", "", InputCharset::Cp437},
      {"the UTF-8 mark, even before code page 437 bytes",
       "\xEF\xBB\xBF"
       "Caf\x82",
       InputCharset::Utf8},
      {"the UTF-16 mark", std::string("\xFF\xFEH\0", 4), InputCharset::Utf16},
      {"the big-endian mark", std::string("\xFE\xFF\0H", 4), InputCharset::Utf16},
      {"one UTF-8 letter", "Caf\xC3\xA9\r\n", InputCharset::Utf8},
      {"a four-byte sequence", "\xF0\x9F\x98\x80", InputCharset::Utf8},
      {"a lone Greek letter", "the value of \xCF\x80", InputCharset::Utf8},
      {"a Latin-1 word amid UTF-8", "caf\xC3\xA9, M\xC3\xBCller, r\xE9sum\xE9", InputCharset::Utf8},
      {"UTF-8 cut in its last character", "caf\xC3\xA9 \xE2\x80", InputCharset::Utf8},
      {"a valid pair, then a lone byte", "\xC3\xA9 and \x82", InputCharset::Utf8},
      {"more bytes amiss than UTF-8 read", "\xC3\xA9 r\xE9sum\xE9 na\xEFve", InputCharset::Cp1252},
      {"a poll chart that is valid UTF-8", "Yes  \xDB\xB2\xDB\xB2 12\r\nNo   \xDB\xB0  3\r\n",
       InputCharset::Cp437},
      {"box drawing whose pairs are UTF-8 Greek", "\xCE\xBA \xCF\xB3 \xCE\xBB",
       InputCharset::Cp437},
      {"code page 437 box drawing and accents",
       "\xC9\xCD\xCD\xBB\r\n\xBA Caf\x82 \x81"
       "ber \x84\x94\x81 \xBA\r\n\xC8\xCD\xCD\xBC\r\n",
       InputCharset::Cp437},
      {"overlong, surrogate, above U+10FFFF", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
       InputCharset::Cp437},
      {"Windows-1252 letters, quotes and a dash",
       "Caf\xE9 \x93Se\xF1or\x94 M\xFCller \x97 \x80"
       "5",
       InputCharset::Cp1252},
      {"one Windows-1252 letter", "the caf\xE9 is open", InputCharset::Cp1252},
      {"a Windows-1252 apostrophe", "don\x92t", InputCharset::Cp1252},
      {"code page 437 letters",
       "Gr\x81\xE1"
       "e aus M\x81nchen, caf\x82",
       InputCharset::Cp437},
      {"a letter both read alike: in doubt, code page 437",
       "Stra\xE1"
       "e",
       InputCharset::Cp437},
      {"a capital alone that is a box character too", "\xC0 bient", InputCharset::Cp437},
      {"shades", "\xB0\xB1\xB2\xDB Menu \xDB\xB2\xB1\xB0", InputCharset::Cp437},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, DetectCharset(c.data)) << c.what;

  // 64 characters that read as UTF-8 settle it: what follows amiss is read
  // as Windows-1252 then; before them, as many bytes amiss make no UTF-8.
  std::string text;
  // Each round adds one valid é, and the second loop adds one stray byte a round, 40 in all.
  for (int i = 0; i < 64; ++i) text += "caf\xC3\xA9 ";
  for (int i = 0; i < 40; ++i) text += "caf\xE9 ";
  EXPECT_EQ(InputCharset::Utf8, DetectCharset(text));
  text.clear();
  // One valid character fewer turns the verdict round, although 63 still outnumber the 40 stray
  // bytes. The judgement is therefore no plain majority, and both sides of the limit are pinned
  // here.
  for (int i = 0; i < 63; ++i) text += "caf\xC3\xA9 ";
  for (int i = 0; i < 40; ++i) text += "caf\xE9 ";
  EXPECT_EQ(InputCharset::Cp1252, DetectCharset(text));
}

TEST(CharsetJudge, GivesTheSameVerdictWhereverTheTextIsSplit) {
  // The texts are picked by index further down: the first is UTF-8 with a stray word, the second
  // Windows-1252. New ones belong at the end.
  const std::string texts[] = {
      "caf\xC3\xA9, M\xC3\xBCller, \xE2\x80\x9Cquotes\xE2\x80\x9D and r\xE9sum\xE9 " +
          std::string(20, 'x'),
      "Caf\xE9 \x93Se\xF1or\x94 M\xFCller \x97 \x80"
      "5 and some more words to skip",
      "Yes  \xDB\xB2\xDB\xB2 12\r\nNo   \xDB\xB0  3 and a longer line of text\r\n",
      "Gr\x81\xE1"
      "e aus M\x81nchen, caf\x82 und so weiter, lange Zeilen",
  };
  for (const auto part :
       {CharsetJudge::Part::Both, CharsetJudge::Part::Utf8, CharsetJudge::Part::Words}) {
    for (const std::string& text : texts) {
      CharsetJudge whole(part);
      whole.Take(text);
      // The split runs from 0 to the full size, so it falls inside multi-byte sequences and words,
      // and at both ends one of the pieces is empty. A judge must carry over what it has begun
      // from one Take to the next.
      for (std::size_t split = 0; split <= text.size(); ++split) {
        CharsetJudge parts(part);
        parts.Take(std::string_view(text).substr(0, split));
        parts.Take(std::string_view(text).substr(split));
        EXPECT_EQ(whole.Verdict(), parts.Verdict())
            << text << " split at " << split << ", part " << static_cast<int>(part);
      }
    }
  }
  // Each part alone gives its own verdict.
  EXPECT_EQ(InputCharset::Auto, [&] {
    CharsetJudge utf8(CharsetJudge::Part::Utf8);
    utf8.Take(texts[1]);
    return utf8.Verdict();
  }());
  EXPECT_EQ(InputCharset::Utf8, [&] {
    CharsetJudge utf8(CharsetJudge::Part::Utf8);
    utf8.Take(texts[0]);
    return utf8.Verdict();
  }());
  // The same text that left the UTF-8 part undecided is settled by the part that looks at words.
  EXPECT_EQ(InputCharset::Cp1252, [&] {
    CharsetJudge words(CharsetJudge::Part::Words);
    words.Take(texts[1]);
    return words.Verdict();
  }());
}

TEST(Utf16Decoder, GivesUtf8BlockByBlock) {
  struct Case {
    const char* what;
    std::string data;
    bool big;
    std::string expected;
  };
  // The pair 3D D8 00 DE is D83D and DE00: 3D shifted by ten bits is F400, plus 200 is F600, plus
  // 10000 is U+1F600. A half without its partner and an odd last byte each become one U+FFFD, and
  // what follows is still read. Lengths are given because of the zero bytes.
  const Case cases[] = {
      {"ASCII and a letter", std::string("H\0\xE9\0", 4), false, "H\xC3\xA9"},
      {"big-endian", std::string("\0H\0\xE9", 4), true, "H\xC3\xA9"},
      {"a letter whose low byte is Ctrl-Z", std::string("\x1A\x01", 2), false, "\xC4\x9A"},
      {"U+001A itself", std::string("\x1A\0", 2), false, "\x1A"},
      {"U+0000 dropped", std::string("a\0\0\0b\0", 6), false, "ab"},
      {"a surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), false, "\xF0\x9F\x98\x80"},
      {"a lone low surrogate",
       std::string("\x00\xDE"
                   "a\0",
                   4),
       false,
       "\xEF\xBF\xBD"
       "a"},
      {"a high surrogate before a letter",
       std::string("\x3D\xD8"
                   "a\0",
                   4),
       false,
       "\xEF\xBF\xBD"
       "a"},
      {"a high surrogate at the end", std::string("\x3D\xD8", 2), false, "\xEF\xBF\xBD"},
      {"a lone last byte", std::string("a\0b", 3), false, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // Splits at odd places cut a unit in two, and one in the middle of a surrogate pair parts its
    // halves, so the decoder has to hold back what is not complete.
    for (std::size_t split = 0; split <= c.data.size(); ++split) {
      Utf16Decoder decoder(c.big);
      std::string out;
      decoder.Decode(std::string_view(c.data).substr(0, split), out);
      decoder.Decode(std::string_view(c.data).substr(split), out);
      // An empty piece tells the decoder that the data is over, and a half still held back comes
      // out as U+FFFD. At the last split the piece before was empty too, so a second such call
      // must add nothing.
      decoder.Decode({}, out);
      EXPECT_EQ(c.expected, out) << c.what << " split at " << split;
    }
  }
}

// The channel's data after the decision, read line by line.
class ChannelCharset : public ::testing::Test {
 protected:
  // A test that stops at a failed ASSERT can leave its channel open. TearDown runs before the
  // fixture's members are destroyed, so channels are closed while the directory object still
  // exists.
  void TearDown() override { CloseAllChannels(); }

  // Every line of the open input channel `number`, each behind a "|".
  static std::string Lines(int number) {
    // The bar in front makes empty lines visible: one empty line gives "|", and a channel without
    // lines gives an empty string.
    std::string lines;
    while (!ChannelAtEnd(number)) lines += "|" + ReadLine(number);
    return lines;
  }

  // The charset that `bytes` in a file are read in under `setting`, and the
  // lines read afterwards.
  std::pair<InputCharset, std::string> Decide(const std::string& bytes, InputCharset setting) {
    test::WriteFile("IN.TXT", bytes);
    OpenChannel(3, "IN.TXT", ChannelMode::Input);
    // DecideChannelCharset looks at the data ahead of the reading, and Lines afterwards must still
    // find it from the start.
    const InputCharset decided = DecideChannelCharset(3, setting);
    std::string lines = Lines(3);
    CloseChannels({3});
    return {decided, lines};
  }

  // googletest builds a new fixture for each test, so each has a directory object of its own.
  test::ScopedTempDir dir_;
};

// `text` (UTF-8) in UTF-16 with the mark of its byte order.
std::string Utf16(std::string_view text, bool big) {
  // The mark is written as bytes in the order asked for, apart from the loop, so `text` must not
  // hold one itself.
  std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < text.size();) {
    // The text must be valid UTF-8: the lead byte alone decides how many bytes are taken, and
    // nothing is checked.
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t c = lead;
    int more = 0;
    // The leads are tested from the highest down, since F0 would also pass the tests for E0 and
    // C0.
    if (lead >= 0xF0) {
      c = lead & 0x07;
      more = 3;
    } else if (lead >= 0xE0) {
      c = lead & 0x0F;
      more = 2;
    } else if (lead >= 0xC0) {
      c = lead & 0x1F;
      more = 1;
    }
    // Each further byte adds six bits. For C4 9A the lead leaves 4, and 4 shifted by six with 1A
    // added is U+011A.
    for (int k = 1; k <= more; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(more) + 1;
    std::u16string units;
    // Above U+FFFF a character takes two units. U+1F600 less 10000 is F600; its upper ten bits are
    // 3D and its lower ten 200, which gives D83D and DE00.
    if (c >= 0x10000) {
      units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
               static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    } else {
      units = {static_cast<char16_t>(c)};
    }
    for (const char16_t unit : units) {
      const char high = static_cast<char>(unit >> 8);
      const char low = static_cast<char>(unit & 0xFF);
      // The two bytes are put into a string as a list of characters, so a zero byte, which ASCII
      // letters have as their high one, is kept.
      out += big ? std::string{high, low} : std::string{low, high};
    }
  }
  return out;
}

TEST_F(ChannelCharset, DecidesByTheDataBeforeCtrlZAndDeliversTheText) {
  const std::string box = "\xC9\xCD\xBB Caf\x82\r\n";
  // Z with caron's low byte is Ctrl-Z, and U+001A ends the data.
  const std::string czech = "Z\xC4\x9A\r\n\xC4\x8C\xC4\x9B \xE2\x80\x93\r\n\x1Ax\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    InputCharset setting;
    InputCharset decided;
    std::string lines;
  };
  // The lines are expected as the channel hands them over: bytes of code page 437 and Windows-1252
  // unchanged, UTF-16 as UTF-8. A setting other than auto is taken at its word, so cp437 and
  // cp1252 keep the three bytes of a UTF-8 mark as text. In the last case the UTF-16 mark stays as
  // two bytes, and the zero byte behind the H does not appear in the line.
  const Case cases[] = {
      {"code page 437 stays byte for byte", box, InputCharset::Auto, InputCharset::Cp437,
       "|\xC9\xCD\xBB Caf\x82"},
      {"UTF-8", "Caf\xC3\xA9\r\n", InputCharset::Auto, InputCharset::Utf8, "|Caf\xC3\xA9"},
      {"the mark is dropped", "\xEF\xBB\xBFTitle\r\n", InputCharset::Auto, InputCharset::Utf8,
       "|Title"},
      {"UTF-8 behind a Ctrl-Z is not data", "Plain\r\n\x1A\xC3\xA9", InputCharset::Auto,
       InputCharset::Cp437, "|Plain"},
      {"a code page 437 byte behind a Ctrl-Z is not data", "Caf\xC3\xA9\r\n\x1A\x82",
       InputCharset::Auto, InputCharset::Utf8, "|Caf\xC3\xA9"},
      {"a mark behind the data's start is kept", "A\xEF\xBB\xBF\r\n", InputCharset::Auto,
       InputCharset::Utf8, "|A\xEF\xBB\xBF"},
      {"Windows-1252", "Caf\xE9 \x93Se\xF1or\x94\r\n", InputCharset::Auto, InputCharset::Cp1252,
       "|Caf\xE9 \x93Se\xF1or\x94"},
      {"cp437 keeps even a mark", "\xEF\xBB\xBFTitle\r\n", InputCharset::Cp437, InputCharset::Cp437,
       "|\xEF\xBB\xBFTitle"},
      {"cp1252 keeps even a mark",
       "\xEF\xBB\xBF"
       "Caf\x82\r\n",
       InputCharset::Cp1252, InputCharset::Cp1252,
       "|\xEF\xBB\xBF"
       "Caf\x82"},
      {"utf-8 takes code page 437 bytes as UTF-8", box, InputCharset::Utf8, InputCharset::Utf8,
       "|\xC9\xCD\xBB Caf\x82"},
      {"utf-8 drops the mark", "\xEF\xBB\xBFTitle\r\n", InputCharset::Utf8, InputCharset::Utf8,
       "|Title"},
      {"the mark alone", "\xEF\xBB\xBF", InputCharset::Auto, InputCharset::Utf8, ""},
      {"empty", "", InputCharset::Auto, InputCharset::Cp437, ""},
      {"UTF-16 LE, ended by U+001A", Utf16(czech, false), InputCharset::Auto, InputCharset::Utf16,
       "|Z\xC4\x9A|\xC4\x8C\xC4\x9B \xE2\x80\x93"},
      {"UTF-16 BE, ended by U+001A", Utf16(czech, true), InputCharset::Auto, InputCharset::Utf16,
       "|Z\xC4\x9A|\xC4\x8C\xC4\x9B \xE2\x80\x93"},
      {"UTF-16 with LF line ends", Utf16("a\nb\n", false), InputCharset::Auto, InputCharset::Utf16,
       "|a|b"},
      {"the UTF-16 mark alone", "\xFF\xFE", InputCharset::Auto, InputCharset::Utf16, ""},
      {"utf-16 without a mark is little-endian", std::string("H\0i\0\r\0\n\0", 8),
       InputCharset::Utf16, InputCharset::Utf16, "|Hi"},
      {"utf-16 follows a big-endian mark", Utf16("Hi\r\n", true), InputCharset::Utf16,
       InputCharset::Utf16, "|Hi"},
      {"utf-8 does not decode UTF-16", Utf16("H", false), InputCharset::Utf8, InputCharset::Utf8,
       std::string("|\xFF\xFEH", 4)},
  };
  for (const Case& c : cases) {
    const auto [decided, lines] = Decide(c.bytes, c.setting);
    // Charset and lines are checked apart, because a right decision can still go with a mark left
    // in or a line lost.
    EXPECT_EQ(c.decided, decided) << c.what;
    EXPECT_EQ(c.lines, lines) << c.what;
  }
}

TEST_F(ChannelCharset, AFileLongerThanTheReadBufferIsLookedAtWhole) {
  // The bytes that make it no UTF-8 lie far behind the first block.
  std::string text = "\xC3\xA9\r\n" + std::string(100000, 'x') + "\x82\x81 \x82\r\n";
  // The é at the start speaks for UTF-8, and only the three bytes behind 100,000 letters speak
  // against it, so a look at the beginning alone would give the wrong answer.
  EXPECT_EQ(InputCharset::Cp437, Decide(text, InputCharset::Auto).first);
  // The reverse: the text looks like plain ASCII, and hence code page 437, until its last
  // characters.
  text = std::string(100000, 'x') + "\xC3\xA9\r\n";
  EXPECT_EQ(InputCharset::Utf8, Decide(text, InputCharset::Auto).first);
}

TEST_F(ChannelCharset, AListedUtf16ArticleIsDecodedWholeEachTimeItIsOpened) {
  // Longer than a read buffer, so that it is read in many blocks.
  std::string text = "Title \xE2\x80\x9C\xC4\x9A\xE2\x80\x9D\r\n";
  // The 3000 lines come to some 75,000 bytes in UTF-16. Their lengths vary with the number in
  // them, so block ends fall at different places within the lines.
  for (int line = 0; line < 3000; ++line) text += "Line " + std::to_string(line) + " \xC4\x8C\r\n";
  test::WriteFile("ART.TXT", Utf16(text, false));
  const FileIdentity identity = test::IdentityOf("ART.TXT");
  // The second round shows that nothing is kept from the first: the charset is decided afresh, and
  // the text starts again at its title with the mark gone.
  for (int open = 0; open < 2; ++open) {
    OpenListedChannel(3, "ART.TXT", identity);
    EXPECT_EQ(InputCharset::Utf16, DecideChannelCharset(3, InputCharset::Auto));
    EXPECT_EQ("Title \xE2\x80\x9C\xC4\x9A\xE2\x80\x9D", ReadLine(3)) << open;
    int lines = 0;
    std::string last;
    while (!ChannelAtEnd(3)) {
      last = ReadLine(3);
      ++lines;
    }
    CloseChannels({3});
    // The count would show a line lost or doubled where two blocks meet, and the last line shows
    // that the decoding did not get out of step on the way.
    EXPECT_EQ(3000, lines) << open;
    EXPECT_EQ("Line 2999 \xC4\x8C", last) << open;
  }
}

TEST_F(ChannelCharset, APipeIsReadOnceAndLosesNoByte) {
  struct Case {
    const char* what;
    std::string bytes;
    InputCharset decided;
  };
  // The expected lines are the same for both, since UTF-16 reaches the reader as UTF-8. A pipe
  // cannot be rewound, so what is read for the decision has to be kept and delivered afterwards.
  const Case cases[] = {
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "Caf\xC3\xA9\r\nSecond\r\n",
       InputCharset::Utf8},
      {"UTF-16", Utf16("Caf\xC3\xA9\r\nSecond\r\n", false), InputCharset::Utf16},
  };
  for (const Case& c : cases) {
    // A pipe on one of the run's descriptors, as `quillpost <(make-config)` gives.
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    // Writing goes on in a thread of its own, so it need not fit into the pipe before the reading
    // starts. Closing the write end is what gives the reader its end of file; without it, reading
    // would wait for more.
    std::thread writer([&] {
      EXPECT_EQ(static_cast<long>(c.bytes.size()), write(ends[1], c.bytes.data(), c.bytes.size()));
      close(ends[1]);
    });
    OpenChosenChannel(1, "/dev/fd/" + std::to_string(ends[0]));
    // The path names this descriptor by its number, so it can be closed only after the channel has
    // been opened.
    close(ends[0]);
    const InputCharset decided = DecideChannelCharset(1, InputCharset::Auto);
    const std::string lines = Lines(1);
    CloseChannels({1});
    // The thread uses `c` and `ends` by reference, so it must finish before this round ends;
    // destroying a thread not yet joined would also end the program.
    writer.join();
    EXPECT_EQ(c.decided, decided) << c.what;
    EXPECT_EQ("|Caf\xC3\xA9|Second", lines) << c.what;
  }
}

}  // namespace
}  // namespace qp
