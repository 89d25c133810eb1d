// The DOS wildcard match (MatchesWildcard) on a fuzz name and pattern.
//
// Input: the name, a NUL, then the pattern.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io/files/files.h"

namespace {

// NAME.EXT of 1 to 8 and 0 to 3 characters, no wildcard or second dot: the
// names a directory search lists.
bool IsShortName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::size_t base = dot == std::string_view::npos ? name.size() : dot;
  const std::size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > 8 || extension > 3) return false;
  if (dot != std::string_view::npos && extension == 0) return false;
  if (name.find_first_of("*?") != std::string_view::npos) return false;
  return dot == std::string_view::npos || name.find('.', dot + 1) == std::string_view::npos;
}

bool Matches(std::string_view name, std::string_view pattern) {
  return qp::MatchesWildcard(name, pattern);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  qp::fuzz::FuzzBytes input{{reinterpret_cast<const char*>(bytes), size}};
  const std::string name(qp::fuzz::TakeUntil(input, '\0'));
  const std::string pattern(input.Rest);
  const std::string both = name + " ~ " + pattern;
  const bool matches = Matches(name, pattern);

  // Only a to z fold, on either side.
  for (const std::string& other_name : {qp::fuzz::UpperCase(name), qp::fuzz::LowerCase(name)}) {
    for (const std::string& other_pattern :
         {qp::fuzz::UpperCase(pattern), qp::fuzz::LowerCase(pattern)}) {
      qp::fuzz::Check(Matches(other_name, other_pattern) == matches,
                      "letter case changed the match", both);
    }
  }

  // A wider pattern (a character made `?` or `*`) keeps every match.
  if (matches) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == '.' || pattern[i] == '*') continue;
      for (const char wider : {'?', '*'}) {
        if (pattern[i] == wider) continue;
        std::string widened = pattern;
        widened[i] = wider;
        qp::fuzz::Check(Matches(name, widened), "a wider pattern lost a match",
                        name + " ~ " + widened);
      }
    }
  }

  qp::fuzz::Check(Matches(name, "*.*"), "*.* did not match", name);
  if (IsShortName(name)) {
    qp::fuzz::Check(Matches(name, name), "a name did not match itself", name);
    qp::fuzz::Check(Matches(name, "????????.???"), "????????.??? did not match", name);
    qp::fuzz::Check(Matches(name, "*") == (name.find('.') == std::string::npos),
                    "* and a name's extension disagree", name);
    // Without wildcards, a short pattern matches its own name alone.
    if (IsShortName(pattern)) {
      qp::fuzz::Check(matches == (qp::fuzz::UpperCase(name) == qp::fuzz::UpperCase(pattern)),
                      "a plain pattern matched another name", both);
    }
  }
  return 0;
}
