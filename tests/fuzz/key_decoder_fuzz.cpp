// The terminal backend's key decoder (DecodeKey) on fuzz terminal input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "screen/terminal_render.h"

namespace {

bool SameKey(const qp::DecodedKey& a, const qp::DecodedKey& b) {
  return a.Key == b.Key && a.Used == b.Used;
}

// A key is one character that is not NUL, or NUL and a scan code: a NUL on
// its own would make the next key's character pass for a scan code.
void CheckKeyForm(const qp::DecodedKey& key, std::string_view input) {
  const std::string_view taken = input.substr(0, key.Used);
  qp::fuzz::Check(key.Used >= 1 && key.Used <= input.size(), "a key took bytes that are not there",
                  taken);
  const std::string& k = key.Key;
  qp::fuzz::Check(k.size() == 1 || k.size() == 2, "a key of neither one nor two characters", k);
  if (k.size() == 2) {
    qp::fuzz::Check(k[0] == '\0' && k[1] != '\0', "two characters that are no scan code", k);
  } else {
    qp::fuzz::Check(k[0] != '\0', "a NUL without its scan code", taken);
  }
  const auto first = static_cast<unsigned char>(input[0]);
  // What a terminal sends as UTF-8 comes out as a code page 437 character of
  // the upper half, or as '?': never as a control byte.
  if (first >= 0x80) {
    qp::fuzz::Check(k == "?" || (k.size() == 1 && static_cast<unsigned char>(k[0]) >= 0x80),
                    "a UTF-8 character passed on as a control byte", taken);
  }
  // The bytes of an escape sequence never come out but as its key.
  if (k.find('\x1b') != std::string::npos) {
    qp::fuzz::Check(k == "\x1b" && first == 0x1B, "an ESC inside a key", taken);
  }
  if (first != 0x1B && first < 0x80) {
    qp::fuzz::Check(key.Used == 1, "a plain byte took the bytes behind it", taken);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  qp::fuzz::Check(qp::DecodeKey({}, true).Used == 0 && qp::DecodeKey({}, false).Used == 0,
                  "a key out of no input");
  std::string_view rest = input;
  while (!rest.empty()) {
    const qp::DecodedKey complete = qp::DecodeKey(rest, true);
    CheckKeyForm(complete, rest);
    const qp::DecodedKey waiting = qp::DecodeKey(rest, false);
    if (waiting.Used > 0) {
      CheckKeyForm(waiting, rest);
      // A key decided before the input ends is the same key when the input
      // ends right behind it, and more input cannot change it.
      qp::fuzz::Check(SameKey(waiting, complete), "more input would change a decided key",
                      rest.substr(0, waiting.Used));
      qp::fuzz::Check(SameKey(qp::DecodeKey(rest.substr(0, waiting.Used), true), waiting),
                      "a key depends on bytes behind it", rest.substr(0, waiting.Used));
    } else {
      // Only a key cut short waits: an escape sequence or a UTF-8 character.
      const auto first = static_cast<unsigned char>(rest[0]);
      qp::fuzz::Check(first == 0x1B || first >= 0xC2, "a complete key waits for more input", rest);
    }
    // The reader goes on with whatever each wait ends with, as the backend
    // does when no more input comes in time.
    rest.remove_prefix(waiting.Used > 0 ? waiting.Used : complete.Used);
  }
  return 0;
}
