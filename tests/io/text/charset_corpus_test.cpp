// A corpus of articles as uploaders send them, read through a channel as the
// article copy reads them under `auto`: sentences of many languages in UTF-8
// (with and without a byte order mark, with CR LF or LF line ends), UTF-16
// with a mark, Windows-1252 and code page 437 (iconv makes each from the
// UTF-8), code page 437 drawings made here, and the hard cases that went
// wrong before. Each article must read as the text it holds; the figures per
// encoding are printed.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "io/channels/channels.h"
#include "io/text/charset.h"
#include "support/temp_dir.h"

namespace qp {
namespace {

// Language is a short tag that groups the sentences into letters in MakeCorpus. It also ends up
// inside the article text, so it has to be plain ASCII to be sent in any charset.
struct Sentence {
  const char* Language;
  const char* Text;
};

// The order within a language is the order of the lines in its letter. A sentence in a script that
// a single-byte code page lacks still serves: Convert gives nothing for that code page, and the
// sentence goes out in the Unicode encodings alone.
const Sentence kSentences[] = {
    {"en", "The sysop's café opened again on Monday — bring your own modem."},
    {"en", "Naïve users résumé their downloads after the co-operative's “rebuild”."},
    {"fr",
     "Le cœur déçu mais l'âme plutôt naïve, Louÿs rêva de crapaüter en canoë au delà des îles."},
    {"fr", "À bientôt : la réunion du club aura lieu à l'hôtel, près de la gare, à 20 h."},
    {"fr", "Où est passé l’été ? Les élèves préfèrent les forêts françaises."},
    {"de", "Falsches Üben von Xylophonmusik quält jeden größeren Zwerg."},
    {"de", "Die Größe der Straße überrascht; „Grüße“ aus München und Köln."},
    {"de", "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich."},
    {"es",
     "El pingüino Wenceslao hizo kilómetros bajo exhaustiva lluvia y frío, añoraba a su querido "
     "cachorro."},
    {"es", "¿Dónde está el señor Núñez? ¡Mañana llegará a la estación!"},
    {"pt",
     "Luís argüia à Júlia que «brações, fé, chá, óxido, pôr, zângão» eram palavras do português."},
    {"pt", "A informação não está disponível; é necessário voltar amanhã às três."},
    {"it", "Quel vituperabile xenofobo zelante assaggia il whisky ed esclama: alleluja!"},
    {"it", "Perché è così difficile? Può darsi che sia più facile domani, città permettendo."},
    {"nl", "Pa's wijze lynx bezag vroom het fikse aquaduct; één café, twee cafés."},
    {"nl", "Hij zei: „Ik ben moe,” en ging naar huis in Düsseldorf."},
    {"sv", "Flygande bäckasiner söka hwila på mjuka tuvor."},
    {"sv", "Räksmörgås och kaffe på Åre, sade gubben i stugan."},
    {"no", "Vår sære Zulu fra badeøya spilte jo whist og quickstep i min taxi."},
    {"da", "Høj bly gom vandt fræk sexquiz på wc."},
    {"fi", "Törkylempijävongahdus; hyvää päivää, äiti ja isä!"},
    {"is", "Kæmi ný öxi hér ykist þjófum nú bæði víl og ádrepa."},
    {"ca", "Jove xef, porti whisky amb quinze glaçons d'hidrogen, coi!"},
    {"cy", "Parciais fy jac codi baw hud llawn dŵr ger tŷ Mabon."},
    {"ga", "D'fhuascail Íosa Úrmhac na hÓighe Beannaithe pór Éava agus Ádhaimh."},
    {"eu", "Euskaldunok ez dakigu zer den hori; ñabardura txiki bat da."},
    {"af", "Die vêrafgeleë dorpie se kinders het môre sêvoëls gesien."},
    {"pl", "Zażółć gęślą jaźń; pchnąć w tę łódź jeża lub ośm skrzyń fig."},
    {"cs", "Příliš žluťoučký kůň úpěl ďábelské ódy."},
    {"sk", "Kŕdeľ šťastných ďatľov učí pri ústí Váhu mĺkveho koňa obhrýzať kôru."},
    {"hu", "Árvíztűrő tükörfúrógép; egy hűtlen vejét fülöncsípő, dühös mexikói."},
    {"ro", "Înjurând pițigăiat, zoofobul comandă vexat whisky și tequila."},
    {"tr", "Pijamalı hasta yağız şoföre çabucak güvendi."},
    {"hr", "Gojazni đačić s biciklom drži hmelj i finu vatu u džepu nošnje."},
    {"sl", "Besni dirkač iz formule žuga cehu poštarjev."},
    {"lt", "Įlinkdama fechtuotojo špaga sublykčiojusi pragręžė apvalų arbūzą."},
    {"lv", "Glāžšķūņa rūķīši dzērumā čiepj Baha koncertflīģeļu vākus."},
    {"et", "Põdur Zagrebi tšellomängija-följetonist Ciqo külmetas kehvas garaažis."},
    {"eo", "Eĥoŝanĝo ĉiuĵaŭde; la ŝipo veturas al Ĉinio."},
    {"el", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία."},
    {"el", "Ο άνθρωπος είναι η καρδιά της πόλης και ο σταθμός είναι κοντά."},
    {"ru", "Съешь же ещё этих мягких французских булок, да выпей чаю."},
    {"uk", "Чуєш їх, доцю, га? Кумедна ж ти, прощайся без ґольфів!"},
    {"bg", "Ах, чудна българска земьо, полюшвай цъфтящи жита."},
    {"sr", "Љубазни фењерџија чађавог лица хоће да ми покаже штос."},
    {"he", "דג סקרן שט בים מאוכזב ולפתע מצא חברה."},
    {"ar", "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر ومغلف بجلد أزرق."},
    {"fa",
     "«الا یا ایها الساقی! ادر کأساً و ناولها!» که عشق آسان نمود اول، ولی افتاد "
     "مشکل‌ها!"},
    {"hi", "ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण का सर्वनाश करने वाले विष्णुवतार भगवान श्रीराम।"},
    {"zh", "我能吞下玻璃而不伤身体。"},
    {"ja", "いろはにほへと ちりぬるを わかよたれそ つねならむ"},
    {"ko", "다람쥐 헌 쳇바퀴에 타고파."},
    {"vi", "Tôi có thể ăn thủy tinh mà không hại gì."},
    {"th", "เป็นมนุษย์สุดประเสริฐเลิศคุณค่า"},
};

// `utf8` in the charset `to` (an iconv name), or nothing when it holds no
// such text.
std::optional<std::string> Convert(std::string_view utf8, const char* to) {
  // The target is opened without //TRANSLIT, so that a character the charset lacks makes the
  // conversion fail instead of being replaced by a lookalike the expected text would not match.
  const iconv_t converter = iconv_open(to, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // iconv takes pointers to writable characters and moves them along, so it works on a copy.
  std::string in(utf8);
  // Four output bytes for one input byte is more than these targets need: an ASCII letter takes
  // two in UTF-16, and a three-byte UTF-8 character takes two as well. A full buffer is therefore
  // no reason for failure here.
  std::string out(in.size() * 4 + 8, '\0');
  char* in_at = in.data();
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  // The result is looked at only after iconv_close, so the converter is released on the failing
  // path too.
  if (done == static_cast<std::size_t>(-1)) return std::nullopt;
  // out_left is the room not used. For a two-byte é the buffer is 16 bytes, Windows-1252 fills
  // one, 15 are left, and the string shrinks to 1.
  out.resize(out.size() - out_left);
  return out;
}

bool HasUpperHalf(std::string_view text) {
  for (const char c : text) {
    // char may be signed, and then byte E9 is -23 and would fail the comparison without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// One file to read back. What names it in a failure and, together with Encoding, is the key looked
// up in kInDoubt, so a change to either wording must be made there as well.
struct Article {
  std::string Encoding;  // the group it is counted in
  std::string What;
  std::string Bytes;     // the file
  std::string Expected;  // title and lines in code page 437, each ended by LF
};

// The code page 437 lines that a UTF-8 article of `lines` must give.
std::string ExpectedOf(const std::vector<std::string>& lines) {
  std::string expected;
  // TranslateText supplies the expected bytes itself, so for these articles the comparison tests
  // the choice of charset and the reading of lines. Translations with their bytes written out
  // stand in the hard cases.
  for (const std::string& line : lines) expected += TranslateText(line) + "\n";
  return expected;
}

// The line end follows the last line too, which matches the LF that ReadBack puts behind its last
// line.
std::string Joined(const std::vector<std::string>& lines, std::string_view end) {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(end);
  return text;
}

// Every encoding that `lines` (UTF-8, the first the title) can be sent in.
void AddEncodings(const std::string& what, const std::vector<std::string>& lines,
                  std::vector<Article>& articles) {
  // One expected text serves the UTF-8, UTF-16 and Windows-1252 articles, because they hold the
  // same characters and differ only in their bytes.
  const std::string expected = ExpectedOf(lines);
  const std::string crlf = Joined(lines, "\r\n");
  articles.push_back({"UTF-8", what, crlf, expected});
  articles.push_back({"UTF-8, LF line ends", what, Joined(lines, "\n"), expected});
  // The expected text has no trace of the mark, so the article passes only if reading drops it.
  articles.push_back({"UTF-8 with a mark", what, "\xEF\xBB\xBF" + crlf, expected});
  for (const auto& [encoding, name] : {std::pair{"UTF-16 LE with a mark", "UTF-16LE"},
                                       std::pair{"UTF-16 BE with a mark", "UTF-16BE"}}) {
    // The UTF-8 mark is the character U+FEFF, so converting it along with the text yields FF FE or
    // FE FF in front. It has to be put there by hand because iconv writes no mark of its own for a
    // target that names its byte order.
    const std::optional<std::string> bytes = Convert("\xEF\xBB\xBF" + crlf, name);
    if (bytes) articles.push_back({encoding, what, *bytes, expected});
  }
  // A text without upper half bytes would be the same file as the UTF-8 one, so it is left out
  // rather than counted again under another name.
  if (const auto bytes = Convert(crlf, "CP1252"); bytes && HasUpperHalf(*bytes)) {
    articles.push_back({"Windows-1252", what, *bytes, expected});
  }
  if (const auto bytes = Convert(crlf, "CP437"); bytes && HasUpperHalf(*bytes)) {
    std::string cp437_expected;
    // The expected lines are the article's own bytes, since code page 437 is what the text must
    // come out in. The conversion can be dereferenced unchecked: the whole text has just
    // converted, so each of its lines does.
    for (const std::string& line : lines) cp437_expected += *Convert(line, "CP437") + "\n";
    articles.push_back({"code page 437 text", what, *bytes, cp437_expected});
  }
}

// Code page 437 drawings as BBS art has them: frames, tables, menus, polls
// drawn with blocks and shades, banners of block letters, gradients. Their
// texts hold code page 437 letters now and then.
class ArtMaker {
 public:
  // Picks the drawing by the remainder of `kind`, so 70 calls in a row give ten of each sort. All
  // drawings draw from one random sequence, so a drawing depends on those made before it, and a
  // change to one sort alters the later ones.
  std::vector<std::string> Make(int kind) {
    switch (kind % 7) {
      case 0:
        return Poll();
      case 1:
        // The pieces go in the order top left, horizontal, top right, vertical, bottom left,
        // bottom right; this set is the double line and the next one the single line.
        return Frame("\xC9", "\xCD", "\xBB", "\xBA", "\xC8", "\xBC");
      case 2:
        return Frame("\xDA", "\xC4", "\xBF", "\xB3", "\xC0", "\xD9");
      case 3:
        return Table();
      case 4:
        return Banner();
      case 5:
        return Gradient();
      default:
        return Shadowed();
    }
  }

 private:
  // Gives 0 to n - 1, and n must be above zero. The remainder is taken by hand because the
  // standard fixes the numbers of mt19937 but not those of its distributions, so the drawings are
  // the same with any library.
  int Next(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  // `n` counts pieces, not bytes: a two-byte bar repeated 3 times is 6 bytes long.
  std::string Repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  }

  std::string Label() {
    // The accented letters are code page 437 bytes, such as 82 for é. The longest label has 13
    // characters, which fits the narrowest box of the drawings, so the padding there cuts nothing
    // off. The 12 must follow the number of entries.
    static const char* const kLabels[] = {"Messages", "Files",           "Caf\x82 M\x81ller",
                                          "Doors",    "Gr\x81\xE1 Gott", "Ni\xA4o's corner",
                                          "Sysop",    "Na\x8Bve poll",   "Bulletins",
                                          "Who's on", "\x8A la carte",   "Goodbye"};
    return kLabels[Next(12)];
  }

  std::vector<std::string> Poll() {
    // Each bar is a valid two-byte UTF-8 sequence: DB leads and B2 continues, giving U+06F2. A
    // poll made of them is valid UTF-8 from end to end and must still be read as code page 437.
    static const char* const kBars[] = {"\xDB\xB2", "\xDB\xB0", "\xDB\xB1"};
    std::vector<std::string> lines = {"Poll results", "Should the board stay open at night?", ""};
    for (const char* option : {"Yes  ", "No   ", "Maybe", "Don't"}) {
      // Bar and count are drawn in statements of their own. The operands of + may be evaluated in
      // any order, so two draws within one expression could make the drawing depend on the
      // compiler.
      const std::string bar = kBars[Next(3)];
      const int count = 1 + Next(12);
      lines.push_back(std::string(option) + "  " + Repeat(bar, 1 + Next(6)) + " " +
                      std::to_string(count));
    }
    return lines;
  }

  std::vector<std::string> Frame(const char* tl, const char* h, const char* tr, const char* v,
                                 const char* bl, const char* br) {
    const int width = 20 + Next(30);
    std::vector<std::string> lines = {"Main menu"};
    lines.push_back(tl + Repeat(h, width) + tr);
    // The bound is drawn anew before each row. Three rows are certain, a fourth comes if the draw
    // is above 0, and row 7 is out of reach, so a menu has 3 to 7 entries. The draws are part of
    // the shared sequence.
    for (int row = 0; row < 3 + Next(5); ++row) {
      std::string text = " [" + std::string(1, static_cast<char>('A' + row)) + "] " + Label();
      // One byte is one column in code page 437, so padding by bytes keeps the right edge
      // straight.
      text.resize(static_cast<std::size_t>(width), ' ');
      lines.push_back(v + text + v);
    }
    lines.push_back(bl + Repeat(h, width) + br);
    return lines;
  }

  std::vector<std::string> Table() {
    std::vector<std::string> lines = {"Top callers of the week"};
    lines.push_back("\xD5" + Repeat("\xCD", 14) + "\xD1" + Repeat("\xCD", 8) + "\xB8");
    for (int row = 0; row < 3 + Next(4); ++row) {
      std::string name = Label();
      name.resize(14, ' ');
      std::string calls = std::to_string(Next(500));
      calls.resize(8, ' ');
      lines.push_back("\xB3" + name + "\xB3" + calls + "\xB3");
      // A rule goes below each row, the last one included; the bottom border replaces that one
      // after the loop. With at least three rows there is a rule to replace.
      lines.push_back("\xC3" + Repeat("\xC4", 14) + "\xC5" + Repeat("\xC4", 8) + "\xB4");
    }
    lines.back() = "\xD4" + Repeat("\xCD", 14) + "\xCF" + Repeat("\xCD", 8) + "\xBE";
    return lines;
  }

  std::vector<std::string> Banner() {
    std::vector<std::string> lines = {"Welcome"};
    // Slices of block letters, one set for each of three rows. The bytes DB, DC and DF can only
    // begin a UTF-8 sequence and no continuation byte follows them, so a banner holds no valid
    // UTF-8 pair, unlike the polls.
    static const char* const kRows[][3] = {{"\xDB\xDF\xDF\xDB", "\xDB\xDF\xDF\xDF", "\xDB   "},
                                           {"\xDB\xDC\xDC\xDB", "\xDB\xDF\xDF ", "\xDB   "},
                                           {"\xDB  \xDB", "\xDB\xDC\xDC\xDC", "\xDB\xDC\xDC\xDC"}};
    for (const auto& row : kRows) {
      std::string line = "  ";
      // The slices are picked afresh in each row and the number of letters is redrawn as it goes,
      // between 3 and 6, so the rows spell nothing and may differ in length.
      for (int letter = 0; letter < 3 + Next(4); ++letter) line += std::string(row[Next(3)]) + " ";
      lines.push_back(line);
    }
    lines.push_back(Repeat("\xDC", 10 + Next(40)));
    return lines;
  }

  std::vector<std::string> Gradient() {
    std::vector<std::string> lines = {"Shades"};
    for (int row = 0; row < 2 + Next(4); ++row) {
      const int n = 1 + Next(6);
      // The shades rise to full blocks and fall again behind the label. Where the second half
      // passes from DB to B2, each line holds one valid UTF-8 pair amid bytes that are none.
      lines.push_back(Repeat("\xB0", n) + Repeat("\xB1", n) + Repeat("\xB2", n) +
                      Repeat("\xDB", n) + "  " + Label() + "  " + Repeat("\xDB", n) +
                      Repeat("\xB2", n) + Repeat("\xB1", n) + Repeat("\xB0", n));
    }
    return lines;
  }

  std::vector<std::string> Shadowed() {
    const int width = 16 + Next(20);
    std::vector<std::string> lines = {"Notice"};
    lines.push_back("\xDA" + Repeat("\xC4", width) + "\xBF");
    std::string text = " " + Label();
    text.resize(static_cast<std::size_t>(width), ' ');
    // The shade to the right starts one row below the top and the bottom shade one column in, so
    // both end in column width + 3. D9 B1 in the lower corner is again a valid UTF-8 pair.
    lines.push_back("\xB3" + text + "\xB3\xB1");
    lines.push_back("\xC0" + Repeat("\xC4", width) + "\xD9\xB1");
    lines.push_back(" " + Repeat("\xB1", width + 2));
    return lines;
  }

  // The seed is fixed, so "drawing 12" in a failure is the same drawing in the next run.
  std::mt19937 random_{1992};
};

std::vector<Article> MakeCorpus() {
  std::vector<Article> articles;
  std::map<std::string, std::vector<std::string>> by_language;
  for (const Sentence& sentence : kSentences) {
    AddEncodings(sentence.Language, {"News of the board", sentence.Text}, articles);
    // Sentences are gathered by language here, and the map makes the letters come in the order of
    // the tags, not that of the table.
    by_language[sentence.Language].push_back(sentence.Text);
  }
  for (auto& [language, texts] : by_language) {
    std::vector<std::string> lines = {"A letter in " + language};
    lines.insert(lines.end(), texts.begin(), texts.end());
    lines.push_back("Posted by the sysop.");
    AddEncodings(language + " letter", lines, articles);
  }
  // One word of each sentence that holds a letter above ASCII, in a short
  // article of its own: the least a text gives to judge by.
  for (const Sentence& sentence : kSentences) {
    const std::string text = sentence.Text;
    std::size_t start = 0;
    // Words end at a space only, so punctuation stays attached, and a Chinese sentence without
    // spaces counts as one word. A sentence in plain ASCII runs through to its end and adds no
    // article.
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(start, end - start);
      if (HasUpperHalf(word)) {
        std::vector<std::string> lines = {"Word of the day",
                                          "Today: " + word + " (" + sentence.Language + ")"};
        std::vector<Article> made;
        AddEncodings("word " + word, lines, made);
        for (Article& article : made) {
          // Of the encodings made, only plain UTF-8, Windows-1252 and code page 437 stay. A mark
          // settles the charset whatever the letters are, and LF line ends give no more to judge
          // by.
          if (article.Encoding.starts_with("UTF-8") && article.Encoding != "UTF-8") continue;
          if (article.Encoding.starts_with("UTF-16")) continue;
          article.Encoding = "one word, " + article.Encoding;
          articles.push_back(std::move(article));
        }
        // The first such word is enough; one more for each sentence would only repeat the test.
        break;
      }
      start = end + 1;
    }
  }
  ArtMaker art;
  for (int i = 0; i < 70; ++i) {
    const std::vector<std::string> lines = art.Make(i);
    // The expected text is the drawing itself with LF for CR LF: its bytes must pass through
    // untouched.
    articles.push_back({"code page 437 art", "drawing " + std::to_string(i), Joined(lines, "\r\n"),
                        Joined(lines, "\n")});
  }

  // The cases that went wrong before.
  const auto add_hard = [&](std::string what, std::string bytes, std::string expected) {
    articles.push_back({"hard cases", std::move(what), std::move(bytes), std::move(expected)});
  };
  // The literals here are broken after some bytes because a hex escape takes in every hex digit
  // that follows: "\x80" and "5" written together would be one escape, \x805.
  add_hard("Windows-1252 letters, quotes, a dash and the euro",
           "Caf\xE9 \x93Se\xF1or\x94 M\xFCller \x97 \x80"
           "5\r\n",
           "Caf\x82 \"Se\xA4or\" M\x81ller - EUR5\n");
  // Here the signs stand beside digits and there is no accented letter to help. In code page 437
  // B2 and B0 are shades, BD is a box corner and A3 is ú.
  add_hard("Windows-1252 signs by numbers",
           "Flat\r\n20 m\xB2 for 1\xBD years at 25\xB0"
           "C, \xA3"
           "5 or 6\x80\r\n",
           "Flat\n20 m\xFD for 1\xAB years at 25\xF8"
           "C, \x9C"
           "5 or 6EUR\n");
  // The counterpart of the case before: the same signs as code page 437 writes them, which as
  // Windows-1252 would be letters such as ý for FD and ø for F8.
  add_hard("code page 437 signs by numbers",
           "Flat\r\n20 m\xFD for 1\xAB years at 25\xF8"
           "C, \x9C"
           "5, \xF1"
           "3\r\n",
           "Flat\n20 m\xFD for 1\xAB years at 25\xF8"
           "C, \x9C"
           "5, \xF1"
           "3\n");
  add_hard("mostly ASCII with one Windows-1252 letter",
           "Menu\r\nThe cafe is open, and the caf\xE9 too.\r\n",
           "Menu\nThe cafe is open, and the caf\x82 too.\n");
  add_hard("a Windows-1252 headline",
           "Caf\xE9 Gr\xF6\xDF"
           "e \x93News\x94 \x97 2026\r\n",
           "Caf\x82 Gr\x94\xE1"
           "e \"News\" - 2026\n");
  // E9 would begin a three-byte sequence, but an s and a CR follow, so both bytes stand alone.
  // They must turn into é without costing the rest its reading as UTF-8.
  add_hard("UTF-8 with one Latin-1 word pasted in",
           "Caf\xC3\xA9 news\r\ncaf\xC3\xA9, M\xC3\xBCller, \xE2\x80\x9Cquotes\xE2\x80\x9D and "
           "r\xE9sum\xE9\r\n",
           "Caf\x82 news\ncaf\x82, M\x81ller, \"quotes\" and r\x82sum\x82\n");
  // E2 80 lacks its third byte and becomes a single question mark. The file has no last line end
  // either; the LF expected is the one ReadBack adds.
  add_hard("UTF-8 cut in its last character",
           "News\r\ncaf\xC3\xA9, M\xC3\xBCller, \xE2\x80\x9Cquotes\xE2\x80",
           "News\ncaf\x82, M\x81ller, \"quotes?\n");
  add_hard("a poll chart that is valid UTF-8",
           "Poll\r\nYes  \xDB\xB2 12\r\nNo   \xDB\xB0  3\r\nMaybe\xDB\xB1  1\r\n",
           "Poll\nYes  \xDB\xB2 12\nNo   \xDB\xB0  3\nMaybe\xDB\xB1  1\n");
  // Ě is U+011A, stored low byte first as 1A 01. Taken byte by byte, the 1A would end the data
  // after the Z.
  add_hard("UTF-16 LE with a letter whose low byte is Ctrl-Z",
           *Convert("\xEF\xBB\xBFZ\xC4\x9A\r\n\xC4\x8C\xC4\x9B\xE2\x80\x93x\r\n", "UTF-16LE"),
           "Z" + TranslateText("\xC4\x9A") + "\n" + TranslateText("\xC4\x8C\xC4\x9B") + "-x\n");
  return articles;
}

// The article as the copy reads it under auto, each line ended by LF.
std::string ReadBack(const std::string& bytes, InputCharset& decided) {
  test::WriteFile("ARTICLE.TXT", bytes);
  OpenChannel(3, "ARTICLE.TXT", ChannelMode::Input);
  // The decision has to come before the first read, and its result is then used for the title and
  // the lines alike.
  decided = DecideChannelCharset(3, InputCharset::Auto);
  // The title is read as a field and the rest as lines. It is read without asking for the end
  // first, so the result holds at least one LF.
  std::string text = TranslateText(ReadField(3), decided) + "\n";
  while (!ChannelAtEnd(3)) text += TranslateText(ReadLine(3), decided) + "\n";
  CloseChannels({3});
  return text;
}

const char* NameOf(InputCharset charset) {
  switch (charset) {
    case InputCharset::Cp437:
      return "cp437";
    case InputCharset::Utf8:
      return "utf-8";
    case InputCharset::Utf16:
      return "utf-16";
    case InputCharset::Cp1252:
      return "cp1252";
    default:
      return "auto";
  }
}

// Articles that hold too little to tell: a capital A with grave alone is as
// much a box character standing alone, and in doubt code page 437 it is.
const std::set<std::pair<std::string, std::string>> kInDoubt = {
    {"one word, Windows-1252", "word \xC3\x80"}};

TEST(CharsetCorpus, EveryArticleReadsAsTheTextItHolds) {
  test::ScopedTempDir dir;
  struct Figures {
    int Right = 0;
    int InDoubt = 0;
    int All = 0;
  };
  std::map<std::string, Figures> figures;
  for (const Article& article : MakeCorpus()) {
    InputCharset decided = InputCharset::Auto;
    // ReadBack closes channel 3 again, which lets the next article use the same number.
    const std::string text = ReadBack(article.Bytes, decided);
    Figures& counts = figures[article.Encoding];
    ++counts.All;
    // An article in doubt is checked by the charset decided, not by its text, which cannot match.
    // It counts in All but not in Right, so its group shows fewer right than it holds without a
    // failure.
    if (kInDoubt.contains({article.Encoding, article.What})) {
      ++counts.InDoubt;
      EXPECT_EQ(InputCharset::Cp437, decided) << article.Encoding << ", " << article.What;
    } else if (text == article.Expected) {
      ++counts.Right;
    } else {
      // ADD_FAILURE does not stop the test, so one run lists each article that is misread and
      // still prints the figures.
      ADD_FAILURE() << article.Encoding << ", " << article.What << ": read as " << NameOf(decided)
                    << "\n  got      " << text << "  expected " << article.Expected;
    }
  }
  for (const auto& [encoding, counts] : figures) {
    std::cout << "corpus: " << encoding << ": " << counts.Right << " of " << counts.All
              << " read right";
    if (counts.InDoubt > 0) std::cout << ", " << counts.InDoubt << " in doubt read as cp437";
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace qp
