/*
 * Gives fuzz targets one scratch directory per process, helpers that cut up the input, and a
 * report that ends the process. InScratchDirectory gets the directory from ScratchPath, keeps a
 * descriptor of the starting directory in g_started_in and enters; its destructor goes back.
 * Broken uses the same descriptor to leave before it aborts.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qp::fuzz {
namespace {

std::string g_scratch;
int g_started_in = -1;  // the directory an input began in, while it runs

void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(g_scratch, ignored);
}

}  // namespace

const std::string& ScratchPath() {
  if (!g_scratch.empty()) return g_scratch;
  std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Broken("cannot make a scratch directory", pattern);
  // The name rules see the directory as the host spells it, links resolved.
  g_scratch = std::filesystem::canonical(pattern).string();
  // g_scratch was constructed before this, so the handler runs before the string is destroyed.
  // abort skips such handlers: the directory outlives a run ended by Broken.
  std::atexit(RemoveScratch);
  return g_scratch;
}

InScratchDirectory::InScratchDirectory() {
  const std::string& scratch = ScratchPath();
  // Must come before the chdir, while "." still names the starting directory. There is one slot
  // for the descriptor, so two of these objects must not live at once.
  g_started_in = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_started_in < 0 || chdir(scratch.c_str()) != 0) Broken("cannot enter", scratch);
}

InScratchDirectory::~InScratchDirectory() {
  if (fchdir(g_started_in) != 0) Broken("cannot go back from the scratch directory");
  close(g_started_in);
  g_started_in = -1;
}

int MakeScratchDirectory() {
  ScratchPath();
  return 0;
}

int TestInScratchDirectory(const std::uint8_t* data, std::size_t size, void (*test)(FuzzBytes)) {
  const InScratchDirectory scratch_directory;
  test({{reinterpret_cast<const char*>(data), size}});
  return 0;
}

void ClearScratchDirectory() {
  for (const auto& entry : std::filesystem::directory_iterator(ScratchPath())) {
    std::filesystem::remove_all(entry.path());
  }
}

unsigned char TakeByte(FuzzBytes& bytes) {
  if (bytes.Rest.empty()) return 0;
  const auto byte = static_cast<unsigned char>(bytes.Rest.front());
  bytes.Rest.remove_prefix(1);
  return byte;
}

std::string_view TakeUntil(FuzzBytes& bytes, char separator) {
  const std::size_t end = bytes.Rest.find(separator);
  const std::string_view piece = bytes.Rest.substr(0, end);
  // Without a separator, end + 1 would wrap to 0: nothing would be removed, and a caller looping
  // until Rest is empty would never finish.
  bytes.Rest.remove_prefix(end == std::string_view::npos ? bytes.Rest.size() : end + 1);
  return piece;
}

void Broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nbroken invariant: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fputs("  [", stderr);
    for (const char c : detail) {
      const auto byte = static_cast<unsigned char>(c);
      // The backslash is escaped too, so an escape in the report cannot be mistaken for input
      // text.
      if (byte >= 32 && byte < 127 && byte != '\\') {
        std::fputc(byte, stderr);
      } else {
        std::fprintf(stderr, "\\x%02X", byte);
      }
    }
    std::fputs("]\n", stderr);
  }
  if (g_started_in >= 0 && fchdir(g_started_in) != 0)
    std::fputs("  (still in the scratch directory)\n", stderr);
  std::abort();
}

void CheckCode(int code, std::initializer_list<int> expected, std::string_view detail) {
  for (const int allowed : expected) {
    if (code == allowed) return;
  }
  Broken("failure code " + std::to_string(code) + " where no such failure may arise", detail);
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes the earliest match for each character, which leaves the most for later calls. In "abcabc"
// from 0, "ac" uses positions 0 and 2 and leaves `from` at 3. `from` must not start beyond
// whole.size(); a failed call leaves it there.
bool TakeSubsequence(std::string_view whole, std::size_t& from, std::string_view part) {
  for (const char c : part) {
    while (from < whole.size() && whole[from] != c) ++from;
    if (from == whole.size()) return false;
    ++from;
  }
  return true;
}

}  // namespace qp::fuzz
