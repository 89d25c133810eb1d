// The SORT filter (ParseSortSwitches, SortLines) on fuzz switches and text.
//
// Input: the switches separated by blanks up to a NUL, then the text. When
// the switches are refused, /R and /+n come from the first byte of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sort/sort.h"

namespace {

// The input's lines, each with its line end (none for a last line without).
std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string_view WithoutEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

// The order of two keys: a-z as A-Z, byte by byte, a shorter prefix first.
int Compare(std::string_view a, std::string_view b) {
  const std::string ua = qp::fuzz::UpperCase(a);
  const std::string ub = qp::fuzz::UpperCase(b);
  return ua.compare(ub);
}

void CheckSwitches(const std::vector<std::string>& arguments) {
  qp::SortOptions options;
  std::string error;
  if (!qp::ParseSortSwitches(arguments, options, error)) {
    qp::fuzz::Check(error.rfind("Invalid parameter - ", 0) == 0, "a refusal without its message",
                    error);
    return;
  }
  qp::fuzz::Check(options.StartColumn >= 1, "a start column before the first");
  // The options written as switches read back the same.
  std::vector<std::string> written = {"/+" + std::to_string(options.StartColumn)};
  if (options.Descending) written.push_back("/r");
  qp::SortOptions again;
  qp::fuzz::Check(qp::ParseSortSwitches(written, again, error) &&
                      again.Descending == options.Descending &&
                      again.StartColumn == options.StartColumn,
                  "switches written back read otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  qp::fuzz::FuzzBytes input{{reinterpret_cast<const char*>(bytes), size}};
  qp::fuzz::FuzzBytes switches{qp::fuzz::TakeUntil(input, '\0')};
  const std::string_view text = input.Rest;
  std::vector<std::string> arguments;
  while (!switches.Rest.empty()) {
    const std::string_view one = qp::fuzz::TakeUntil(switches, ' ');
    if (!one.empty()) arguments.emplace_back(one);
  }
  CheckSwitches(arguments);
  qp::SortOptions options;
  std::string error;
  if (!qp::ParseSortSwitches(arguments, options, error) || options.StartColumn > 4096) {
    const unsigned char choice = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    options = {(choice & 1) != 0, static_cast<std::size_t>(choice >> 1) % 40 + 1};
  }

  const std::string output = qp::SortLines(text, options);
  const std::vector<std::string> in = LinesOf(text);
  const std::vector<std::string> out = LinesOf(output);
  qp::fuzz::Check(in.size() == out.size(), "the sort changed the number of lines", output);

  // The same lines come out; the one without a line end gets one unless it
  // stays last.
  const bool unended = !in.empty() && in.back().back() != '\n';
  const std::string bare = unended ? in.back() : std::string();
  std::map<std::string, std::deque<std::size_t>> waiting;
  for (std::size_t i = 0; i < in.size(); ++i) waiting[in[i]].push_back(i);
  std::vector<std::size_t> from(out.size());
  bool ambiguous = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string& line = out[i];
    std::deque<std::size_t>& same = waiting[line];
    const bool given_end =
        unended && (line == bare + "\n" || line == bare + "\r\n") && !waiting[bare].empty();
    // A line equal to the unended one with an end: which of the two it is
    // shows only in the keys, which can then differ in a CR.
    if (!same.empty() && given_end) ambiguous = true;
    std::deque<std::size_t>& taken = !same.empty() ? same : waiting[bare];
    if (same.empty() && !given_end)
      qp::fuzz::Broken("a line came out that was not in the input", line);
    from[i] = taken.front();
    taken.pop_front();
    if (i + 1 < out.size()) {
      qp::fuzz::Check(line.back() == '\n', "a line ran into the next", line);
    }
  }

  // In order of their keys, and lines of equal keys in their input order.
  if (ambiguous) return 0;
  auto key = [&](std::size_t input_line) {
    const std::string_view whole = in[input_line];
    const std::string_view content =
        input_line + 1 == in.size() && unended ? whole : WithoutEnd(whole);
    return content.size() >= options.StartColumn ? content.substr(options.StartColumn - 1)
                                                 : std::string_view();
  };
  for (std::size_t i = 1; i < out.size(); ++i) {
    const int order = Compare(key(from[i - 1]), key(from[i]));
    const bool in_order = options.Descending ? order >= 0 : order <= 0;
    qp::fuzz::Check(in_order, "two lines came out of order", out[i - 1] + out[i]);
    if (order == 0) {
      qp::fuzz::Check(from[i - 1] < from[i], "lines of equal keys changed their order",
                      out[i - 1] + out[i]);
    }
  }
  return 0;
}
