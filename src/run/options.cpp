#include "run/options.h"

#include <charconv>
#include <string_view>

#include "run/usage.h"

namespace qp {
namespace {

constexpr std::string_view kHelpHint = "; see 'quillpost --help'";

// The line of a usage error about `option`.
std::string UsageError(std::string_view what, std::string_view option) {
  return "quillpost: " + std::string(what) + " '" + std::string(option) + "'" +
         std::string(kHelpHint) + "\n";
}

// Letter case aside, as a sysop may write UTF-8 as the locale names it.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool ReadCharset(std::string_view value, InputCharset& charset) {
  if (SameWord(value, "auto")) {
    charset = InputCharset::Auto;
  } else if (SameWord(value, "cp437")) {
    charset = InputCharset::Cp437;
  } else if (SameWord(value, "utf-8")) {
    charset = InputCharset::Utf8;
  } else {
    return false;
  }
  return true;
}

// Digits only, within an int.
bool ReadSeconds(std::string_view value, int& seconds) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  return status == std::errc() && end == value.data() + value.size();
}

}  // namespace

CommandRequest ReadOptions(const std::vector<std::string>& arguments, RunState& state,
                           std::string& text) {
  std::size_t next = 0;
  for (; next < arguments.size(); ++next) {
    const std::string_view argument = arguments[next];
    if (argument == "--") {
      ++next;
      break;
    }
    if (argument != "-h" && !argument.starts_with("--")) break;
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view value = has_value ? argument.substr(equals + 1) : std::string_view();

    if (name == "--help" || name == "-h" || name == "--version" || name == "--newest-first" ||
        name == "--list") {
      if (has_value) {
        text = UsageError("option takes no value:", argument);
        return CommandRequest::UsageError;
      }
      if (name == "--help" || name == "-h") {
        text = UsageText();
        return CommandRequest::Help;
      }
      if (name == "--version") {
        text = VersionText();
        return CommandRequest::Version;
      }
      (name == "--list" ? state.ListOnly : state.NewestFirst) = true;
    } else if (name == "--input-charset") {
      if (!has_value || !ReadCharset(value, state.Charset)) {
        text = UsageError("--input-charset takes auto, cp437 or utf-8, not", argument);
        return CommandRequest::UsageError;
      }
    } else if (name == "--wait") {
      if (!has_value || !ReadSeconds(value, state.WaitSeconds)) {
        text = UsageError("--wait takes a whole number of seconds, not", argument);
        return CommandRequest::UsageError;
      }
    } else {
      text = UsageError("unknown option", argument);
      return CommandRequest::UsageError;
    }
  }
  state.Arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  return CommandRequest::Run;
}

}  // namespace qp
