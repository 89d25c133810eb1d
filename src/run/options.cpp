#include "run/options.h"

#include <getopt.h>

#include <charconv>
#include <string>
#include <vector>

#include "io/base/ascii.h"
#include "run/usage.h"

namespace qp {
namespace {

constexpr std::string_view kHelpHint = "; see 'quillpost --help'\n";

// The values getopt_long gives the long options without a letter of their own.
enum OptionValue : int { kInputCharset = 256, kList, kNewestFirst, kVersion, kWait };

constexpr option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"input-charset", required_argument, nullptr, kInputCharset},
    {"list", no_argument, nullptr, kList},
    {"newest-first", no_argument, nullptr, kNewestFirst},
    {"version", no_argument, nullptr, kVersion},
    {"wait", required_argument, nullptr, kWait},
    {nullptr, 0, nullptr, 0},
};

// "-": the other arguments come back in order as the value of option 1, so
// that neither POSIXLY_CORRECT nor permutation changes what names the
// configuration; ":": a missing value is told from an unknown option.
constexpr char kShortOptions[] = "-:h";

struct NamedCharset {
  std::string_view Name;
  InputCharset Charset;
};

// The first name of each charset is the one CharsetName gives.
constexpr NamedCharset kCharsetNames[] = {
    {"auto", InputCharset::Auto},     {"cp437", InputCharset::Cp437},
    {"utf-8", InputCharset::Utf8},    {"utf8", InputCharset::Utf8},
    {"utf-16", InputCharset::Utf16},  {"utf16", InputCharset::Utf16},
    {"cp1252", InputCharset::Cp1252}, {"windows-1252", InputCharset::Cp1252},
    {"latin1", InputCharset::Cp1252}, {"iso-8859-1", InputCharset::Cp1252},
};

// What the user typed, as one line of text: a control byte in an argument
// would break the line or reach the terminal.
std::string Quoted(std::string_view argument) {
  std::string quoted = "'";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    quoted += byte < 32 || byte == 127 ? '?' : c;
  }
  return quoted + "'";
}

std::string UsageLine(std::string_view what) {
  return "quillpost: " + std::string(what) + std::string(kHelpHint);
}

// "-" and the letter `value`, built up in place: GCC 12 warns of a false
// overlap in "-" + std::string(...) once it is inlined.
std::string LetterName(int value) {
  std::string name = "-";
  name += static_cast<char>(value);
  return name;
}

// The long name of the option whose value getopt_long gives as `value`.
std::string LongName(int value) {
  for (const option& entry : kOptions) {
    if (entry.name != nullptr && entry.val == value) return std::string("--") + entry.name;
  }
  return LetterName(value);
}

// Digits only, within an int.
bool ReadSeconds(std::string_view value, int& seconds) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  return status == std::errc() && end == value.data() + value.size();
}

// The usage error of the option getopt_long has just refused with `got`;
// `argument` is the argument it stood in. optopt tells which refusal it was:
// 0 for a long name that is unknown (or a start that several share), the
// option's value for a long one given a value it takes none of, else the
// unknown letter.
std::string RefusalLine(int got, std::string_view argument) {
  if (got == ':') return UsageLine(LongName(optopt) + " needs a value");
  if (optopt == 0) return UsageLine("unknown option " + Quoted(argument));
  for (const option& entry : kOptions) {
    if (entry.name != nullptr && entry.val == optopt && argument.starts_with("--")) {
      return UsageLine(LongName(optopt) + " takes no value: " + Quoted(argument));
    }
  }
  return UsageLine("unknown option " + Quoted(LetterName(optopt)));
}

}  // namespace

bool ReadCharsetName(std::string_view name, InputCharset& charset) {
  for (const NamedCharset& entry : kCharsetNames) {
    // Letter case aside, as a sysop may write UTF-8 as the locale names it.
    if (AsciiSameIgnoringCase(name, entry.Name)) {
      charset = entry.Charset;
      return true;
    }
  }
  return false;
}

std::string_view CharsetName(InputCharset charset) {
  for (const NamedCharset& entry : kCharsetNames) {
    if (entry.Charset == charset) return entry.Name;
  }
  return "?";
}

CommandRequest ReadOptions(const std::vector<std::string>& arguments, RunState& state,
                           std::string& text) {
  // getopt_long takes writable strings, and a program name in front.
  std::vector<std::string> words = {"quillpost"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::vector<std::string> rest;
  opterr = 0;
  optind = 0;  // 0, not 1: glibc then forgets everything of an earlier scan
  for (;;) {
    const int got = getopt_long(argc, argv.data(), kShortOptions, kOptions, nullptr);
    if (got == -1) break;
    switch (got) {
      case 1:
        rest.emplace_back(optarg);
        break;
      case 'h':
        text = UsageText();
        return CommandRequest::Help;
      case kVersion:
        text = VersionText();
        return CommandRequest::Version;
      case kList:
        state.ListOnly = true;
        break;
      case kNewestFirst:
        state.NewestFirst = true;
        break;
      case kInputCharset:
        if (!ReadCharsetName(optarg, state.Charset)) {
          text = UsageLine("--input-charset takes auto, cp437, utf-8, utf-16 or cp1252, not " +
                           Quoted(optarg));
          return CommandRequest::UsageError;
        }
        break;
      case kWait:
        if (!ReadSeconds(optarg, state.WaitSeconds)) {
          text = UsageLine("--wait takes a whole number of seconds, not " + Quoted(optarg));
          return CommandRequest::UsageError;
        }
        break;
      default:
        // A refused option has moved optind past its argument, unless it is a
        // letter inside a group of them.
        text = RefusalLine(got, argv[optind - 1]);
        return CommandRequest::UsageError;
    }
  }
  // After "--": the arguments that follow, as they are.
  for (int i = optind; i < argc; ++i) rest.emplace_back(argv[i]);
  state.Arguments = std::move(rest);
  return CommandRequest::Run;
}

}  // namespace qp
