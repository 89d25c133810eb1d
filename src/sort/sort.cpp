#include "sort/sort.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace qp {
namespace {

struct Line {
  std::size_t Start = 0;
  std::size_t Length = 0;     // without the line end
  std::size_t EndLength = 0;  // 0 (last line without an end), 1 (LF) or 2 (CR LF)
  // The key's first 16 bytes with a-z as A-Z, big-endian and zero-padded,
  // so that most comparisons are two integer ones.
  std::uint64_t High = 0;
  std::uint64_t Low = 0;
  std::size_t KeyLength = 0;
};

constexpr std::size_t kPrefix = 16;

unsigned char FoldCase(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 32) : byte;
}

// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareKeys(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int difference =
        FoldCase(static_cast<unsigned char>(a[i])) - FoldCase(static_cast<unsigned char>(b[i]));
    if (difference != 0) return difference;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::vector<Line> SplitLines(std::string_view input) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t feed = input.find('\n', start);
    Line line;
    line.Start = start;
    if (feed == std::string_view::npos) {
      line.Length = input.size() - start;
      start = input.size();
    } else {
      line.Length = feed - start;
      line.EndLength = 1;
      if (line.Length > 0 && input[feed - 1] == '\r') {
        --line.Length;
        line.EndLength = 2;
      }
      start = feed + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

// One switch without its slash; false when it is not one we know.
bool ApplySwitch(std::string_view text, SortOptions& options) {
  if (text == "R" || text == "r") {
    options.Descending = true;
    return true;
  }
  if (text.size() < 2 || text[0] != '+') return false;
  std::size_t column = 0;
  const char* first = text.data() + 1;
  const char* last = text.data() + text.size();
  const auto [end, status] = std::from_chars(first, last, column);
  if (status != std::errc() || end != last || column < 1) return false;
  options.StartColumn = column;
  return true;
}

}  // namespace

bool ParseSortSwitches(const std::vector<std::string>& arguments, SortOptions& options,
                       std::string& error) {
  for (const std::string& argument : arguments) {
    std::string_view rest = argument;
    if (rest.empty() || rest[0] != '/') {
      error = "Invalid parameter - " + argument;
      return false;
    }
    // "/R/+15" holds two switches, as DOS accepts them.
    while (!rest.empty()) {
      rest.remove_prefix(1);
      const std::size_t next = rest.find('/');
      const std::string_view one = rest.substr(0, next);
      if (!ApplySwitch(one, options)) {
        error = "Invalid parameter - /" + std::string(one);
        return false;
      }
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
  }
  return true;
}

std::string SortLines(std::string_view input, const SortOptions& options) {
  std::vector<Line> lines = SplitLines(input);
  const std::size_t skip = options.StartColumn - 1;
  auto key = [&](const Line& line) {
    return line.Length > skip ? input.substr(line.Start + skip, line.Length - skip)
                              : std::string_view();
  };
  for (Line& line : lines) {
    const std::string_view k = key(line);
    line.KeyLength = k.size();
    for (std::size_t i = 0; i < kPrefix; ++i) {
      const std::uint64_t byte = i < k.size() ? FoldCase(static_cast<unsigned char>(k[i])) : 0;
      (i < 8 ? line.High : line.Low) |= byte << (8 * (7 - i % 8));
    }
  }
  // As CompareKeys: the padded prefixes first, then the rest or the lengths.
  auto compare = [&](const Line& a, const Line& b) {
    if (a.High != b.High) return a.High < b.High ? -1 : 1;
    if (a.Low != b.Low) return a.Low < b.Low ? -1 : 1;
    if (a.KeyLength > kPrefix && b.KeyLength > kPrefix) {
      return CompareKeys(key(a).substr(kPrefix), key(b).substr(kPrefix));
    }
    return a.KeyLength < b.KeyLength ? -1 : (a.KeyLength > b.KeyLength ? 1 : 0);
  };
  if (options.Descending) {
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const Line& a, const Line& b) { return compare(a, b) > 0; });
  } else {
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const Line& a, const Line& b) { return compare(a, b) < 0; });
  }

  // Only the input's last line can lack an end; the line before it in the
  // input tells which end the file uses.
  std::string_view missing_end = "\r\n";
  if (!input.empty() && input.back() != '\n') {
    const std::size_t last_start = input.rfind('\n');
    if (last_start != std::string_view::npos) {
      missing_end = last_start > 0 && input[last_start - 1] == '\r' ? "\r\n" : "\n";
    }
  }

  std::string output;
  output.reserve(input.size() + 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    output.append(input.substr(line.Start, line.Length + line.EndLength));
    if (line.EndLength == 0 && i + 1 < lines.size()) output.append(missing_end);
  }
  return output;
}

}  // namespace qp
