// The input character sets on fuzz bytes: the UTF-8 check (Utf8Check,
// LooksLikeUtf8) and the two translations (TranslateText, Cp437ToUtf8).
//
// Input: any bytes; the first byte also chooses where the check splits them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io/charset.h"

namespace {

bool HasUpperHalf(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);

  // Blocks do not change the verdict, wherever the text is split.
  qp::Utf8Check whole;
  whole.Take(text);
  const std::size_t split = size == 0 ? 0 : bytes[0] % (size + 1);
  qp::Utf8Check parts;
  parts.Take(std::string_view(text).substr(0, split));
  parts.Take(std::string_view(text).substr(split));
  qp::fuzz::Check(whole.IsUtf8() == parts.IsUtf8(), "a split changed the verdict", text);
  qp::fuzz::Check(whole.IsUtf8() == qp::LooksLikeUtf8(text) || text.starts_with(qp::kByteOrderMark),
                  "the check and LooksLikeUtf8 disagree", text);

  // Any text translates, and ASCII stays as it is.
  const std::string translated = qp::TranslateText(text);
  if (!HasUpperHalf(text)) qp::fuzz::Check(translated == text, "ASCII was changed", text);

  // Code page 437 shown as UTF-8 is UTF-8, and comes back byte for byte.
  const std::string shown = qp::Cp437ToUtf8(text);
  qp::fuzz::Check(qp::LooksLikeUtf8(shown) == HasUpperHalf(text), "code page 437 shown is no UTF-8",
                  text);
  qp::fuzz::Check(qp::TranslateText(shown) == text, "code page 437 did not come back", text);
  return 0;
}
