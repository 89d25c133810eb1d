// What the fuzz targets share: a scratch directory to work in, the fuzz
// bytes taken apart piece by piece, and the report of a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qp::fuzz {

/// The process's scratch directory, made at the first call and removed at
/// exit: its absolute path, links resolved.
const std::string& ScratchPath();

/// Makes the scratch directory the current one while it lives. libFuzzer
/// reads and writes its corpus between inputs, relative to the directory it
/// was started in, so each input enters and leaves again.
struct InScratchDirectory {
  InScratchDirectory();
  ~InScratchDirectory();
  InScratchDirectory(const InScratchDirectory&) = delete;
  InScratchDirectory& operator=(const InScratchDirectory&) = delete;
};

/// The fuzz bytes not taken yet.
struct FuzzBytes {
  std::string_view Rest;
};

/// For LLVMFuzzerInitialize of a target that works on files: makes the
/// scratch directory before the first input. Returns 0.
int MakeScratchDirectory();

/// For LLVMFuzzerTestOneInput of a target that works on files: runs `test` on
/// the fuzz bytes inside the scratch directory. Returns 0.
int TestInScratchDirectory(const std::uint8_t* data, std::size_t size, void (*test)(FuzzBytes));

/// Removes everything inside the scratch directory.
void ClearScratchDirectory();

/// The next byte; 0 when none is left.
unsigned char TakeByte(FuzzBytes& bytes);

/// The bytes up to the next `separator` (dropped), or all that are left.
std::string_view TakeUntil(FuzzBytes& bytes, char separator);

/// Reports the broken invariant `what` with the text `detail` shown byte by
/// byte, goes back to the directory the input began in and aborts: libFuzzer
/// keeps the input that did it.
[[noreturn]] void Broken(std::string_view what, std::string_view detail = {});

/// Broken(what, detail) unless `holds`.
inline void Check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Broken(what, detail);
}

/// Broken unless the failure code `code` is one of `expected`.
void CheckCode(int code, std::initializer_list<int> expected, std::string_view detail = {});

/// `text` with a-z as A-Z (the only letters whose case the system changes).
std::string UpperCase(std::string_view text);

/// `text` with A-Z as a-z.
std::string LowerCase(std::string_view text);

/// True when `part` is a subsequence of `whole` from `from` on; `from`
/// moves past the last byte used.
bool TakeSubsequence(std::string_view whole, std::size_t& from, std::string_view part);

}  // namespace qp::fuzz
