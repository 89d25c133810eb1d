#include "io/text/charset.h"

#include <iconv.h>
#include <locale.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/text/cp437.h"

namespace qp {
namespace {

// Windows-1252, bytes 128 to 159 (the rest is Latin-1); 0 where it has none.
constexpr std::array<char32_t, 32> kCp1252Controls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

// The character that Windows-1252 holds as `byte`, or U+FFFD.
char32_t Cp1252Point(unsigned char byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  const char32_t c = kCp1252Controls[byte - 0x80];
  return c == 0 ? kReplacement : c;
}

// The byte that code page 437 holds `c` as, or 0 when it holds none.
unsigned char Cp437Byte(char32_t c) {
  return c < 0x80 ? static_cast<unsigned char>(c) : Cp437UpperByte(c);
}

// The range of the first continuation byte after `lead`, and how many
// continuation bytes it takes; 0 for a byte that begins no sequence. The
// narrowed ranges keep out overlong forms, surrogates and what lies above
// U+10FFFF.
struct LeadByte {
  int Continuations = 0;
  unsigned char Low = 0x80;
  unsigned char High = 0xBF;
};

constexpr LeadByte FormOf(unsigned lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// Asked at every byte above ASCII: by table.
constexpr std::array<LeadByte, 256> kLeads = [] {
  std::array<LeadByte, 256> made{};
  for (unsigned lead = 0; lead < 256; ++lead) made[lead] = FormOf(lead);
  return made;
}();

inline const LeadByte& ReadLead(unsigned char lead) { return kLeads[lead]; }

// One step of UTF-8 decoding at `text[at]`: the code point and the bytes it
// took; `complete` false for a sequence cut short (by another byte or by the
// end), whose valid start is `taken` bytes long.
struct Step {
  char32_t Point = 0;
  std::size_t Taken = 1;
  bool Complete = true;
};

inline Step DecodeStep(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  const LeadByte& form = ReadLead(lead);
  if (form.Continuations == 0) return {kReplacement, 1, false};
  char32_t c = lead & (0x3F >> form.Continuations);
  unsigned char low = form.Low;
  unsigned char high = form.High;
  std::size_t i = at + 1;
  int taken = 0;
  while (taken < form.Continuations && i < text.size()) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (next < low || next > high) break;
    c = (c << 6) | (next & 0x3F);
    ++i;
    ++taken;
    low = 0x80;
    high = 0xBF;
  }
  if (taken < form.Continuations) return {kReplacement, i - at, false};
  return {c, i - at, true};
}

// Where the run of ASCII bytes from `at` on ends, eight bytes at a time;
// the word that holds the end tells where in it.
std::size_t AsciiRunEnd(const char* bytes, std::size_t at, std::size_t size) {
  while (size - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    if (const std::uint64_t high = word & 0x8080808080808080u; high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return at + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      }
      break;
    }
    at += 8;
  }
  while (at < size && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

void AppendUtf8(char32_t c, std::string& out) {
  utf8proc_uint8_t encoded[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), encoded);
  out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

// The general category of `c`; those of the scripts and signs that most
// texts use from a table of their own, asked for at every character.
utf8proc_category_t CategoryOf(char32_t c) {
  static const std::array<std::uint8_t, 0x3000> kCommon = [] {
    std::array<std::uint8_t, 0x3000> made{};
    for (std::size_t i = 0; i < made.size(); ++i) {
      made[i] = static_cast<std::uint8_t>(utf8proc_category(static_cast<utf8proc_int32_t>(i)));
    }
    return made;
  }();
  if (c < kCommon.size()) return static_cast<utf8proc_category_t>(kCommon[c]);
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool IsCombiningMark(char32_t c) {
  const utf8proc_category_t category = CategoryOf(c);
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

bool IsLetterCategory(utf8proc_category_t category) {
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(int byte) { return byte >= '0' && byte <= '9'; }

bool IsAsciiLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// --- Substitutes -----------------------------------------------------------

// The characters code page 437 lacks that the program writes otherwise than
// the libraries would: typographic quotes and dashes as ASCII, the bullet as
// the middle dot 249, and the Greek mu as the micro sign of the same glyph;
// empty for any other.
std::string_view OwnSubstitute(char32_t c) {
  switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
      return "'";
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
      return "\"";
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
      return "-";
    case 0x2022:
      return "\xF9";
    case 0x03BC:
      return "\xE6";
    case 0x20AC:
      return "EUR";
    case 0x00A9:
      return "(C)";
    case 0x00AE:
      return "(R)";
    default:
      return {};
  }
}

// The compatibility decomposition of `c` less its combining marks, as code
// page 437 bytes; false when code page 437 lacks one of its characters, or
// when a mark that is dropped is an overlay (the stroke of a negated sign).
bool DecomposeToCp437(char32_t c, std::string& bytes) {
  utf8proc_int32_t parts[32];
  const utf8proc_ssize_t n = utf8proc_decompose_char(
      static_cast<utf8proc_int32_t>(c), parts, 32,
      static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), nullptr);
  // No character decomposes into more than 18.
  if (n < 0 || n > 32) return false;
  for (utf8proc_ssize_t i = 0; i < n; ++i) {
    const auto part = static_cast<char32_t>(parts[i]);
    if (IsCombiningMark(part)) {
      if (utf8proc_get_property(parts[i])->combining_class == 1) return false;
      continue;
    }
    const unsigned char byte = Cp437Byte(part);
    if (byte == 0 && part != 0) return false;
    bytes.push_back(static_cast<char>(byte));
  }
  return true;
}

// glibc's transliteration into code page 437, in a locale of its own: the
// tables of C.UTF-8 (the plain C locale where that is missing), whatever
// locale the caller runs in.
class Transliterator {
 public:
  Transliterator() {
    locale_ = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (locale_ == static_cast<locale_t>(nullptr)) {
      locale_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    const Scope scope(locale_);
    converter_ = iconv_open("CP437//TRANSLIT", "UTF-32LE");
  }
  ~Transliterator() {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  Transliterator(const Transliterator&) = delete;
  Transliterator& operator=(const Transliterator&) = delete;

  // iconv's substitute of `c`; false when it has none but `?`.
  bool Substitute(char32_t c, std::string& out) {
    if (converter_ == reinterpret_cast<iconv_t>(-1)) return false;
    const Scope scope(locale_);
    char in[4];
    for (int i = 0; i < 4; ++i) in[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
    char bytes[256];
    char* in_at = in;
    std::size_t in_left = sizeof in;
    char* out_at = bytes;
    std::size_t out_left = sizeof bytes;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = iconv(converter_, &in_at, &in_left, &out_at, &out_left);
    if (done == static_cast<std::size_t>(-1) || in_left != 0) return false;
    out.assign(bytes, static_cast<std::size_t>(out_at - bytes));
    return out != "?";
  }

 private:
  // The locale in use for one call, the caller's back afterwards.
  struct Scope {
    explicit Scope(locale_t locale)
        : Previous(locale != static_cast<locale_t>(nullptr) ? uselocale(locale)
                                                            : static_cast<locale_t>(nullptr)) {}
    ~Scope() {
      if (Previous != static_cast<locale_t>(nullptr)) uselocale(Previous);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    locale_t Previous;
  };
  locale_t locale_ = static_cast<locale_t>(nullptr);
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
};

// The code page 437 text of one character, by the rules of TranslateText.
std::string FindSubstitute(char32_t c) {
  std::string out;
  if (const unsigned char byte = Cp437Byte(c); byte != 0 || c == 0) {
    return std::string(1, static_cast<char>(byte));
  }
  if (const std::string_view own = OwnSubstitute(c); !own.empty()) return std::string(own);
  if (c == kReplacement || (c >= 0x80 && c < 0xA0)) return "?";
  if (CategoryOf(c) == UTF8PROC_CATEGORY_CF || IsCombiningMark(c)) return "";
  if (DecomposeToCp437(c, out)) return out;
  static Transliterator transliterator;
  out.clear();
  if (transliterator.Substitute(c, out)) return out;
  return "?";
}

// A substitute holds no control byte: no character above ASCII may end a
// line or the data, or reach a caller's terminal as a control.
std::string MakeSubstitute(char32_t c) {
  std::string out = FindSubstitute(c);
  if (c >= 0x80) {
    std::erase_if(
        out, [](char byte) { return static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F; });
  }
  return out;
}

// The substitutes found so far: those of the Basic Multilingual Plane by
// code point, where each is the offset of its bytes in the pool shifted by 8
// and their count; the rest in a map.
class SubstituteCache {
 public:
  std::string_view Find(char32_t c) {
    if (c < 0x10000) {
      if (bmp_.empty()) bmp_.assign(0x10000, kUnknown);
      std::uint32_t& entry = bmp_[c];
      if (entry == kUnknown) {
        const std::string made = MakeSubstitute(c);
        const std::size_t length = std::min<std::size_t>(made.size(), 255);
        entry = static_cast<std::uint32_t>(pool_.size() << 8 | length);
        pool_.append(made, 0, length);
      }
      return std::string_view(pool_).substr(entry >> 8, entry & 0xFF);
    }
    auto found = others_.find(c);
    if (found == others_.end()) found = others_.emplace(c, MakeSubstitute(c)).first;
    return found->second;
  }

 private:
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
  std::vector<std::uint32_t> bmp_;
  std::string pool_;
  std::unordered_map<char32_t, std::string> others_;
};

SubstituteCache& Substitutes() {
  static SubstituteCache cache;
  return cache;
}

// The code page 437 text of each Windows-1252 byte.
const std::array<std::string, 256>& Cp1252Substitutes() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> made;
    for (int byte = 0; byte < 256; ++byte) {
      made[byte] = Substitutes().Find(Cp1252Point(static_cast<unsigned char>(byte)));
    }
    return made;
  }();
  return table;
}

// Appends the code page 437 text of the characters `points` after canonical
// composition (NFC).
void AppendComposed(const std::u32string& points, std::string& out) {
  std::string text;
  for (const char32_t c : points) AppendUtf8(c, text);
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &composed,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Valid code points leave the library no fault to find but its memory.
  if (length < 0) RaiseMemoryFailure();
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> held(composed, &std::free);
  for (utf8proc_ssize_t at = 0; at < length;) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(composed + at, length - at, &c);
    if (n <= 0) break;
    at += n;
    out += Substitutes().Find(static_cast<char32_t>(c));
  }
}

void TranslateUtf8(std::string_view text, std::string& out) {
  SubstituteCache& cache = Substitutes();
  const std::array<std::string, 256>& cp1252 = Cp1252Substitutes();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const std::size_t start = i;
      i = AsciiRunEnd(text.data(), i, text.size());
      out.append(text.substr(start, i - start));
      continue;
    }
    const Step step = DecodeStep(text, i);
    if (!step.Complete) {
      // A byte that begins nothing came from a Windows-1252 text; a sequence
      // begun and broken off is a damaged character.
      out += step.Taken > 1 ? std::string_view("?") : std::string_view(cp1252[byte]);
      i += step.Taken;
      continue;
    }
    // Marks compose with the character before them (= and the long solidus
    // overlay are the sign for "not equal"): the character and its marks
    // together. An ASCII one is already out.
    const bool ascii_before = i > 0 && static_cast<unsigned char>(text[i - 1]) < 0x80;
    const std::size_t after = i + step.Taken;
    if (!(ascii_before && IsCombiningMark(step.Point)) &&
        (after == text.size() || static_cast<unsigned char>(text[after]) < 0x80 ||
         !IsCombiningMark(DecodeStep(text, after).Point))) {
      out += cache.Find(step.Point);
      i = after;
      continue;
    }
    std::u32string cluster;
    if (IsCombiningMark(step.Point) && ascii_before) {
      cluster.push_back(static_cast<unsigned char>(text[i - 1]));
      out.pop_back();
    }
    cluster.push_back(step.Point);
    i += step.Taken;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
      const Step next = DecodeStep(text, i);
      if (!next.Complete || !IsCombiningMark(next.Point)) break;
      cluster.push_back(next.Point);
      i += next.Taken;
    }
    if (cluster.size() == 1) {
      out += cache.Find(step.Point);
    } else {
      AppendComposed(cluster, out);
    }
  }
}

// --- Detection ---------------------------------------------------------------

// Drawing bytes in runs of their own that make a text art.
constexpr long kArt = 4;
// The lead of one reading's words over the other's that no more words change.
constexpr long kWordLead = 64;
// Bytes that are no UTF-8 from which on they may outnumber its characters
// no more.
constexpr long kManyInvalid = 16;
// Characters that read as text from which on a text with few amiss is UTF-8.
constexpr long kSureUtf8 = 64;

// Where a byte above 127 stands in its word (a run of letters and such bytes).
enum class Place { Start, Middle, End, Alone };

enum Reading { kWindows1252 = 0, kCodePage437 = 1 };

bool IsCp1252Letter(unsigned char b) {
  switch (b) {
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F:
    case 0xAA:
    case 0xB5:
    case 0xBA:
      return true;
    default:
      return b >= 0xC0 && b != 0xD7 && b != 0xF7;
  }
}

bool IsCp1252Undefined(unsigned char b) {
  return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

bool IsCp437Letter(unsigned char b) {
  return (b >= 0x80 && b <= 0x9A) || (b >= 0xA0 && b <= 0xA7) || b == 0xE1;
}

// The capitals of each reading, which no small letter comes before in a word.
bool IsCapital(int reading, unsigned char b) {
  if (reading == 0) {
    return b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9F ||
           (b >= 0xC0 && b <= 0xDE && b != 0xD7);
  }
  return b == 0x80 || b == 0x8E || b == 0x8F || b == 0x90 || b == 0x92 || b == 0x99 || b == 0x9A ||
         b == 0xA5;
}

// The small letters of each reading, which no capital follows in a word.
bool IsSmallLetter(int reading, unsigned char b) {
  if (reading == 0) return b == 0x83 || b == 0x9A || b == 0x9C || b == 0x9E || b >= 0xDF;
  const bool capital =
      b == 0x80 || b == 0x8E || b == 0x8F || b == 0x90 || b == 0x92 || b == 0x99 || b == 0x9A;
  return IsCp437Letter(b) && !capital && b != 0xA5;
}

bool IsCp437Drawing(unsigned char b) { return b >= 0xB0 && b <= 0xDF; }

// Signs code page 437 holds that stand next to words and numbers.
bool IsCp437Sign(unsigned char b) {
  return (b >= 0x9B && b <= 0x9F) || (b >= 0xA8 && b <= 0xAF) || b == 0xF1 || b == 0xF8 ||
         b == 0xF9 || b == 0xFA || b == 0xFD || b == 0xFE || b == 0xFF;
}

// How well byte `b` reads at `place` in a word that holds ASCII letters,
// with `before` and `next` the bytes around it in the word (-1 at its ends):
// a letter scores 1, what belongs in no word -1 or worse.
int ScoreInWord(Reading reading, unsigned char b, Place place, int before, int next) {
  const bool middle = place == Place::Middle;
  if (IsSmallLetter(reading, b) && next >= 'A' && next <= 'Z') return -1;
  if (IsCapital(reading, b) && before >= 'a' && before <= 'z') return -1;
  if (reading == kWindows1252) {
    if (IsCp1252Undefined(b)) return -2;
    if (IsCp1252Letter(b)) return 1;
    if (b == 0xB0 && place == Place::Start) return 1;  // degrees
    switch (b) {
      case 0x82:
      case 0x84:
      case 0x8B:
      case 0xAB:
        return place == Place::Start ? 1 : -1;  // opening quotes
      case 0x9B:
      case 0x94:
      case 0xBB:
        return place == Place::End ? 1 : -1;  // closing quotes
      case 0x91:
      case 0x93:
        return middle ? -1 : 1;  // opening or closing
      case 0x92:
        return 1;  // the apostrophe
      case 0x96:
      case 0x97:
        return middle ? 1 : 0;
      case 0x80:
        return middle ? -1 : 1;
      case 0x85:
      case 0x99:
      case 0xA9:
      case 0xAE:
        return place == Place::End ? 1 : -1;
      case 0xA1:
      case 0xBF:
        return place == Place::Start ? 1 : -1;
      default:
        return middle ? -1 : 0;
    }
  }
  if (IsCp437Letter(b)) return 1;
  if (b == 0xE6 || b == 0xF8) return place == Place::Start ? 1 : -1;               // µm, °C
  if (b == 0xAE || b == 0xA8 || b == 0xAD) return place == Place::Start ? 1 : -1;  // « ¿ ¡
  if (b == 0xAF) return place == Place::End ? 1 : -1;                              // »
  if (IsCp437Drawing(b) || IsCp437Sign(b)) return middle ? -1 : 0;
  return -1;  // Greek and mathematics amid Latin letters
}

// The signs of each reading that stand by a number: degrees, powers,
// fractions, plus or minus, currencies.
bool IsNumberSign(Reading reading, unsigned char b) {
  if (reading == kWindows1252) {
    return b == 0x80 || b == 0xA2 || b == 0xA3 || b == 0xA5 || b == 0xB0 || b == 0xB1 ||
           b == 0xB2 || b == 0xB3 || b == 0xB9 || b == 0xBC || b == 0xBD || b == 0xBE || b == 0xD7;
  }
  return (b >= 0x9B && b <= 0x9E) || b == 0xAB || b == 0xAC || b == 0xF1 || b == 0xF2 ||
         b == 0xF3 || b == 0xF6 || b == 0xF8 || b == 0xFD;
}

// How well byte `b` reads in a word of such bytes alone (no ASCII letter),
// `number` telling whether a digit stands next to the word.
int ScoreOutOfWord(Reading reading, unsigned char b, Place place, bool number) {
  if (place == Place::Alone && number && IsNumberSign(reading, b)) return 1;
  if (reading == kWindows1252) {
    if (IsCp1252Undefined(b)) return -2;
    if (place != Place::Alone) return 0;
    switch (b) {
      case 0x80:  // euro sign
      case 0x85:  // ellipsis
      case 0x93:
      case 0x94:
      case 0x95:  // bullet
      case 0x96:
      case 0x97:  // dashes
        return 1;
      default:
        return 0;
    }
  }
  return IsCp437Drawing(b) ? 1 : 0;
}

// The scores of every byte above 127 in each reading at each place, with
// the neighbours that change them (a capital, a small letter, a digit) in
// turn: one look-up per byte where the judge spends its time.
struct ScoreTable {
  // [reading][place][byte - 128][neighbour]; the neighbour: 0 none that
  // matters, 1 a small letter before, 2 a capital after, 3 a digit by it.
  std::int8_t InWord[2][4][128][3];
  std::int8_t OutOfWord[2][4][128][2];
};

const ScoreTable& Scores() {
  static const ScoreTable table = [] {
    ScoreTable made{};
    for (const Reading reading : {kWindows1252, kCodePage437}) {
      for (int place = 0; place < 4; ++place) {
        for (int b = 128; b < 256; ++b) {
          const auto byte = static_cast<unsigned char>(b);
          const auto at = static_cast<Place>(place);
          for (const auto& [neighbour, before, next] :
               {std::tuple{0, int{'-'}, int{'-'}}, std::tuple{1, int{'a'}, int{'-'}},
                std::tuple{2, int{'-'}, int{'A'}}}) {
            made.InWord[reading][place][b - 128][neighbour] =
                static_cast<std::int8_t>(ScoreInWord(reading, byte, at, before, next));
          }
          for (const bool number : {false, true}) {
            made.OutOfWord[reading][place][b - 128][number] =
                static_cast<std::int8_t>(ScoreOutOfWord(reading, byte, at, number));
          }
        }
      }
    }
    return made;
  }();
  return table;
}

// Appends the code page 437 text of `text` by the rules of TranslateText.
void AppendTranslated(std::string_view text, InputCharset charset, std::string& out) {
  if (charset == InputCharset::Cp1252) {
    const std::array<std::string, 256>& table = Cp1252Substitutes();
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        out.push_back(c);
      } else {
        out += table[byte];
      }
    }
  } else if (charset == InputCharset::Utf8 || charset == InputCharset::Utf16) {
    TranslateUtf8(text, out);
  } else {
    out.append(text);
  }
}

}  // namespace

void CharsetJudge::ScorePending(bool last, int next) {
  if (word_.Pending < 0) return;
  const int b = word_.Pending - 128;
  int place = static_cast<int>(Place::Middle);
  if (word_.PendingFirst) {
    place = static_cast<int>(last ? Place::Alone : Place::Start);
  } else if (last) {
    place = static_cast<int>(Place::End);
  }
  const int before = word_.PendingFirst ? -1 : word_.PendingBefore;
  const int neighbour = before >= 'a' && before <= 'z' ? 1 : next >= 'A' && next <= 'Z' ? 2 : 0;
  const bool number = word_.DigitBefore || IsDigit(next);
  const ScoreTable& scores = Scores();
  for (const int reading : {0, 1}) {
    int in_word = scores.InWord[reading][place][b][neighbour];
    // A small letter before a capital after: both rules may hold.
    if (neighbour == 1 && next >= 'A' && next <= 'Z') {
      in_word = std::min<int>(in_word, scores.InWord[reading][place][b][2]);
    }
    word_.WithLetters[reading] += in_word;
    word_.WithoutLetters[reading] += scores.OutOfWord[reading][place][b][number];
  }
  if (IsCp437Drawing(static_cast<unsigned char>(word_.Pending))) ++word_.Drawing;
  word_.Pending = -1;
}

void CharsetJudge::EndWord(int after) {
  ScorePending(true, after);
  const bool letters = word_.AsciiLetters > 0;
  for (const Reading reading : {kWindows1252, kCodePage437}) {
    score_[reading] += letters ? word_.WithLetters[reading] : word_.WithoutLetters[reading];
  }
  // Runs of drawing characters with no letter among them are art.
  if (!letters && word_.Length >= 2) drawing_ += word_.Drawing;
  word_ = Word{};
  // Art, or one reading far ahead of the other, settles the words' verdict.
  if (drawing_ >= kArt || std::abs(score_[kWindows1252] - score_[kCodePage437]) >= kWordLead) {
    words_settled_ = true;
  }
}

void CharsetJudge::TakeWordByte(unsigned char byte) {
  const bool high = byte >= 0x80;
  if (!high && !IsAsciiLetter(byte)) {
    if (word_.Length > 0) EndWord(byte);
    before_ = byte;
    return;
  }
  if (word_.Length == 0) word_.DigitBefore = IsDigit(before_);
  const int before = before_;
  before_ = byte;
  ScorePending(false, byte);
  if (high) {
    word_.PendingBefore = before;
    word_.Pending = byte;
    word_.PendingFirst = word_.Length == 0;
  } else {
    ++word_.AsciiLetters;
  }
  ++word_.Length;
}

void CharsetJudge::SettlePending(bool nextIsLetter) {
  if (!waiting_) return;
  waiting_ = false;
  const char32_t c = waiting_point_;
  const auto category = static_cast<utf8proc_category_t>(waiting_category_);
  if (c < 0xA0 || category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CO ||
      category == UTF8PROC_CATEGORY_CS) {
    ++odd_;
    return;
  }
  bool lone = false;
  if (IsLetterCategory(category)) {
    lone = !waiting_previous_letter_ && !nextIsLetter;
  } else if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
             category == UTF8PROC_CATEGORY_ME) {
    lone = !waiting_previous_letter_;
  } else {
    lone = category == UTF8PROC_CATEGORY_ND;
  }
  // A character alone whose two bytes are code page 437 drawing ones (the
  // lead always is) is what a drawing gives when taken for UTF-8.
  if (lone && waiting_art_shape_) {
    ++odd_;
  } else {
    ++plausible_;
    // Enough characters read as text, and few amiss: UTF-8, whatever follows
    // (a byte amiss further on is read as Windows-1252 all the same).
    if (plausible_ >= kSureUtf8 && odd_ * 4 <= plausible_ && invalid_ * 2 <= plausible_ + 1) {
      utf8_sure_ = true;
    }
  }
}

void CharsetJudge::TakeCodePoint(char32_t c, int length, unsigned char last) {
  const utf8proc_category_t category = CategoryOf(c);
  const bool letter = IsLetterCategory(category) || category == UTF8PROC_CATEGORY_MN ||
                      category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
  SettlePending(letter);
  // Judged once the character after it is known.
  waiting_ = true;
  waiting_point_ = c;
  waiting_category_ = category;
  waiting_art_shape_ = length == 2 && c >= 0x100 && last >= 0xB0;
  waiting_previous_letter_ = previous_letter_;
  previous_letter_ = letter;
}

void CharsetJudge::TakeUtf8Byte(unsigned char byte) {
  if (due_ > 0) {
    if (byte >= low_ && byte <= high_) {
      point_ = (point_ << 6) | (byte & 0x3F);
      ++length_;
      low_ = 0x80;
      high_ = 0xBF;
      if (--due_ == 0) TakeCodePoint(point_, length_, byte);
      return;
    }
    // The sequence broke off: its bytes are no UTF-8, and this one starts anew.
    invalid_ += length_;
    NoteInvalid();
    due_ = 0;
    SettlePending(false);
    previous_letter_ = false;
  }
  if (byte < 0x80) {
    const bool letter = IsAsciiLetter(byte);
    SettlePending(letter);
    previous_letter_ = letter;
    return;
  }
  const LeadByte form = ReadLead(byte);
  if (form.Continuations == 0) {
    ++invalid_;
    NoteInvalid();
    SettlePending(false);
    previous_letter_ = false;
    return;
  }
  due_ = form.Continuations;
  length_ = 1;
  point_ = byte & (0x3F >> form.Continuations);
  low_ = form.Low;
  high_ = form.High;
}

void CharsetJudge::NoteInvalid() {
  // Bytes that are no UTF-8 by the dozen, and more of them than of its
  // characters: no more than a few bytes amiss in a UTF-8 text.
  if (invalid_ >= kManyInvalid && invalid_ * 2 > plausible_ + 1) no_utf8_ = true;
}

bool CharsetJudge::Settled() const {
  return (utf8_part_ && utf8_sure_) ||
         ((!utf8_part_ || no_utf8_) && (!word_part_ || words_settled_));
}

void CharsetJudge::Take(std::string_view block) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
  const std::size_t size = block.size();
  std::size_t i = 0;
  while (i < size && !Settled()) {
    if (utf8_part_ && !no_utf8_ && (!word_part_ || words_settled_) && due_ == 0 &&
        bytes[i] < 0x80) {
      // UTF-8 alone: an ASCII run matters only by its first and last bytes.
      const std::size_t start = i;
      i = AsciiRunEnd(block.data(), i, size);
      SettlePending(IsAsciiLetter(bytes[start]));
      previous_letter_ = IsAsciiLetter(bytes[i - 1]);
      continue;
    }
    if (utf8_part_ && !no_utf8_ && (!word_part_ || words_settled_) && due_ == 0) {
      // A sequence whole in the block, or one that breaks off within it.
      upper_half_ = true;
      const Step step = DecodeStep(block, i);
      if (step.Complete) {
        TakeCodePoint(step.Point, static_cast<int>(step.Taken), bytes[i + step.Taken - 1]);
        i += step.Taken;
        continue;
      }
      if (i + step.Taken < size || ReadLead(bytes[i]).Continuations == 0) {
        invalid_ += static_cast<long>(step.Taken);
        NoteInvalid();
        SettlePending(false);
        previous_letter_ = false;
        i += step.Taken;
        continue;
      }
    }
    // Most of a text is ASCII: eight bytes at a time while nothing waits on
    // them but the word they may end in.
    if ((!utf8_part_ || no_utf8_ || (due_ == 0 && !waiting_)) &&
        (!word_part_ || word_.Length == word_.AsciiLetters)) {
      bool skipped = false;
      while (size - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if ((word & 0x8080808080808080u) != 0) break;
        i += 8;
        skipped = true;
      }
      if (skipped) {
        // The word that the ASCII ends in: the letters at its end.
        std::size_t run = 0;
        while (run < 8 && IsAsciiLetter(bytes[i - 1 - run])) ++run;
        if (run == 8) {
          if (word_.Length == 0) word_.DigitBefore = IsDigit(before_);
          word_.AsciiLetters += 8;
          word_.Length += 8;
        } else {
          word_ = Word{};
          word_.AsciiLetters = word_.Length = static_cast<int>(run);
          word_.DigitBefore = IsDigit(bytes[i - 1 - run]);
        }
        before_ = bytes[i - 1];
        previous_letter_ = run > 0;
        if (i == size) return;
      }
    }
    const unsigned char byte = bytes[i++];
    if (byte >= 0x80) upper_half_ = true;
    if (utf8_part_ && !no_utf8_) TakeUtf8Byte(byte);
    if (word_part_ && !words_settled_) TakeWordByte(byte);
  }
}

InputCharset CharsetJudge::Verdict() const {
  CharsetJudge end = *this;
  // A sequence begun at the end is a character cut off, no fault.
  end.SettlePending(false);
  if (end.word_.Length > 0 && !end.words_settled_) end.EndWord(-1);
  if (!end.upper_half_) return InputCharset::Cp437;
  const long plausible = end.plausible_;
  if (end.utf8_sure_) return InputCharset::Utf8;
  if (utf8_part_ && !end.no_utf8_ && plausible >= 1 && end.odd_ * 4 <= plausible &&
      end.invalid_ * 2 <= plausible + 1) {
    return InputCharset::Utf8;
  }
  if (!word_part_) return InputCharset::Auto;
  if (end.drawing_ >= kArt) return InputCharset::Cp437;
  const long windows = end.score_[kWindows1252];
  if (windows > 0 && windows > end.score_[kCodePage437]) return InputCharset::Cp1252;
  return InputCharset::Cp437;
}

InputCharset DetectCharset(std::string_view data) {
  if (data.starts_with(kByteOrderMark)) return InputCharset::Utf8;
  if (data.starts_with(kUtf16LeMark) || data.starts_with(kUtf16BeMark)) return InputCharset::Utf16;
  CharsetJudge judge;
  judge.Take(data);
  return judge.Verdict();
}

std::string TranslateText(std::string_view text, InputCharset charset) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  AppendTranslated(text, charset, out);
  return out;
}

void Utf16Decoder::Decode(std::string_view block, std::string& out) {
  if (block.empty()) {
    if (odd_byte_ >= 0 || high_surrogate_ != 0) AppendUtf8(kReplacement, out);
    odd_byte_ = -1;
    high_surrogate_ = 0;
    return;
  }
  for (const char c : block) {
    const auto byte = static_cast<unsigned char>(c);
    if (odd_byte_ < 0) {
      odd_byte_ = byte;
      continue;
    }
    const auto unit =
        static_cast<char16_t>(big_endian_ ? (odd_byte_ << 8) | byte : (byte << 8) | odd_byte_);
    odd_byte_ = -1;
    if (high_surrogate_ != 0) {
      const char16_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00), out);
        continue;
      }
      AppendUtf8(kReplacement, out);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, out);
    } else if (unit != 0) {
      AppendUtf8(unit, out);
    }
  }
}

void TranslateChannel(int number, InputCharset charset) {
  // Whole lines at a time (a line end ends every sequence and every cluster
  // of marks), NULs dropped first as the line reader drops them.
  std::string carried;
  std::string kept;
  ConvertChannelData(number, [&](std::string_view block, std::string& out) {
    if (!block.empty() && std::memchr(block.data(), '\0', block.size()) != nullptr) {
      kept.clear();
      std::copy_if(block.begin(), block.end(), std::back_inserter(kept),
                   [](char c) { return c != '\0'; });
      block = kept;
    }
    if (block.empty()) {
      AppendTranslated(carried, charset, out);
      return;
    }
    const std::size_t last = block.find_last_of("\r\n");
    if (last == std::string_view::npos) {
      carried.append(block);
      return;
    }
    if (carried.empty()) {
      AppendTranslated(block.substr(0, last + 1), charset, out);
    } else {
      carried.append(block.substr(0, last + 1));
      AppendTranslated(carried, charset, out);
    }
    carried.assign(block.substr(last + 1));
  });
}

InputCharset DecideChannelCharset(int number, InputCharset setting) {
  InputCharset decided = setting;
  bool big_endian = false;
  if (setting == InputCharset::Auto || setting == InputCharset::Utf16) {
    // UTF-8 first, which most texts that are not ASCII are; the words are
    // judged only for a text that is no UTF-8.
    CharsetJudge judge(CharsetJudge::Part::Utf8);
    bool first = true;
    LookAtData(number, [&](std::string_view block) {
      if (first) {
        first = false;
        if (block.starts_with(kByteOrderMark) && setting == InputCharset::Auto) {
          decided = InputCharset::Utf8;
          return false;
        }
        if (block.starts_with(kUtf16LeMark) || block.starts_with(kUtf16BeMark)) {
          decided = InputCharset::Utf16;
          big_endian = block.starts_with(kUtf16BeMark);
          return false;
        }
        if (setting == InputCharset::Utf16) return false;
      }
      judge.Take(block);
      return !judge.Settled();
    });
    if (decided == InputCharset::Auto) decided = judge.Verdict();
    if (decided == InputCharset::Auto) {
      CharsetJudge words(CharsetJudge::Part::Words);
      LookAtData(number, [&](std::string_view block) {
        words.Take(block);
        return !words.Settled();
      });
      decided = words.Verdict();
    }
  }
  if (decided == InputCharset::Utf8) SkipDataPrefix(number, kByteOrderMark);
  if (decided == InputCharset::Utf16) {
    Utf16Decoder decoder(big_endian);
    bool mark = true;
    ConvertChannelData(number, [&](std::string_view block, std::string& out) {
      // The byte order mark, whole in the first block, is no character.
      if (mark && (block.starts_with(kUtf16LeMark) || block.starts_with(kUtf16BeMark))) {
        block.remove_prefix(2);
      }
      if (!block.empty()) mark = false;
      decoder.Decode(block, out);
    });
  }
  return decided;
}

}  // namespace qp
