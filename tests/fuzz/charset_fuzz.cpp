// The input character sets on fuzz bytes: the charset judge (CharsetJudge,
// DetectCharset), the UTF-16 decoder and the translations (TranslateText,
// Cp437ToUtf8).
//
// Input: any bytes; the first byte also chooses where the text is split.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io/text/charset.h"
#include "io/text/cp437.h"

namespace {

bool HasUpperHalf(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Valid UTF-8 by the rules of the decoder: what the judge reads with no
// invalid byte.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int more = lead < 0x80                    ? 0
               : lead >= 0xC2 && lead <= 0xDF ? 1
               : lead >= 0xE0 && lead <= 0xEF ? 2
               : lead >= 0xF0 && lead <= 0xF4 ? 3
                                              : -1;
    if (more < 0 || i + more >= text.size() + (more == 0 ? 1 : 0)) return more == 0;
    for (int k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  const std::size_t split = size == 0 ? 0 : bytes[0] % (size + 1);
  const std::string_view head = std::string_view(text).substr(0, split);
  const std::string_view tail = std::string_view(text).substr(split);

  // Blocks do not change the verdict, wherever the text is split.
  qp::CharsetJudge whole;
  whole.Take(text);
  qp::CharsetJudge parts;
  parts.Take(head);
  parts.Take(tail);
  qp::fuzz::Check(whole.Verdict() == parts.Verdict(), "a split changed the verdict", text);
  qp::fuzz::Check(whole.Verdict() != qp::InputCharset::Auto, "no verdict", text);
  if (!HasUpperHalf(text)) {
    qp::fuzz::Check(whole.Verdict() == qp::InputCharset::Cp437, "ASCII judged not code page 437",
                    text);
  }

  // UTF-16 decodes alike in blocks and gives valid UTF-8.
  for (const bool big : {false, true}) {
    std::string one;
    qp::Utf16Decoder all(big);
    all.Decode(text, one);
    all.Decode({}, one);
    std::string two;
    qp::Utf16Decoder split_decoder(big);
    split_decoder.Decode(head, two);
    split_decoder.Decode(tail, two);
    split_decoder.Decode({}, two);
    qp::fuzz::Check(one == two, "a split changed the UTF-16 text", text);
    qp::fuzz::Check(IsValidUtf8(one), "UTF-16 decoded to no valid UTF-8", text);
  }

  // Any text translates, and ASCII stays as it is.
  for (const qp::InputCharset charset : {qp::InputCharset::Utf8, qp::InputCharset::Cp1252}) {
    const std::string translated = qp::TranslateText(text, charset);
    if (!HasUpperHalf(text)) qp::fuzz::Check(translated == text, "ASCII was changed", text);
  }

  // Code page 437 shown as UTF-8 comes back byte for byte.
  const std::string shown = qp::Cp437ToUtf8(text);
  qp::fuzz::Check(IsValidUtf8(shown), "code page 437 shown is no UTF-8", text);
  qp::fuzz::Check(qp::TranslateText(shown) == text, "code page 437 did not come back", text);
  return 0;
}
