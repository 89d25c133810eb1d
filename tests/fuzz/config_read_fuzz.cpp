// The nine-field configuration read over a file that holds the fuzz bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "fuzz_support.h"
#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "support/write_file.h"

namespace {

constexpr int kChannel = 1;

std::array<std::string*, 9> Fields(qp::NewsConfig& config) {
  return {&config.Headline,     &config.ConferenceName, &config.OutputPath,
          &config.TextFileSpec, &config.TopLine,        &config.BottomLine,
          &config.FrameColour,  &config.HeadingColour,  &config.BodyColour};
}

// The configuration read from `bytes`, or the failure code of the read.
std::optional<int> ReadConfig(std::string_view bytes, qp::NewsConfig& config) {
  qp::test::WriteFile("NEWS.CFG", bytes);
  qp::OpenChannel(kChannel, "NEWS.CFG", qp::ChannelMode::Input);
  std::optional<int> failed;
  try {
    qp::ReadNewsConfig(kChannel, config);
  } catch (const qp::Failure& failure) {
    failed = qp::FailureNumber(failure.Code);
  }
  qp::CloseChannels({kChannel});
  return failed;
}

// How a value can be written so that the read gives it back: in quotes when
// it holds none, else bare when nothing in it ends or trims a bare field.
std::optional<std::string> Written(const std::string& value) {
  if (value.find('"') == std::string::npos) return '"' + value + '"';
  if (value.find_first_of(",\r\n") != std::string::npos) return std::nullopt;
  if (value.front() == ' ' || value.front() == '\t' || value.front() == '"') return std::nullopt;
  if (value.back() == ' ') return std::nullopt;
  return value;
}

bool SameConfig(qp::NewsConfig& a, qp::NewsConfig& b) {
  const auto fa = Fields(a);
  const auto fb = Fields(b);
  for (std::size_t i = 0; i < fa.size(); ++i) {
    if (*fa[i] != *fb[i]) return false;
  }
  return true;
}

// The nine values written back, one per line and all on one line, read the
// same; what follows the ninth field is never read.
void CheckWrittenBack(qp::NewsConfig& config, std::string_view tail) {
  std::string lines;
  std::string one_line;
  for (std::string* field : Fields(config)) {
    const std::optional<std::string> written = Written(*field);
    if (!written) return;
    lines += *written + "\r\n";
    one_line += (one_line.empty() ? "" : ",") + *written;
  }
  for (const std::string& file : {lines + std::string(tail), one_line + "\r\n"}) {
    qp::NewsConfig again;
    const std::optional<int> failed = ReadConfig(file, again);
    qp::fuzz::Check(!failed, "the written-back configuration failed to read", file);
    qp::fuzz::Check(SameConfig(config, again), "the written-back configuration reads otherwise",
                    file);
  }
}

void TestOneInput(qp::fuzz::FuzzBytes input) {
  const std::string_view file = input.Rest;
  // A NUL never comes out of field input, so it marks a field left unread.
  const std::string unread("\0unread", 7);
  qp::NewsConfig config;
  for (std::string* field : Fields(config)) *field = unread;
  const std::optional<int> failed = ReadConfig(file, config);

  std::size_t read = 0;
  for (std::string* field : Fields(config)) {
    if (*field == unread) break;
    ++read;
  }
  for (std::size_t i = read; i < 9; ++i) {
    qp::fuzz::Check(*Fields(config)[i] == unread, "a field read after one that failed");
  }
  if (failed) {
    qp::fuzz::CheckCode(*failed, {62}, file);
    qp::fuzz::Check(read < 9, "a failed read left every field read");
  } else {
    qp::fuzz::Check(read == 9, "a read that succeeded left a field unread");
  }

  // The values are bytes of the file, taken in order, each at most once.
  const std::string_view data = file.substr(0, file.find('\x1a'));
  std::size_t at = 0;
  for (std::size_t i = 0; i < read; ++i) {
    qp::fuzz::Check(qp::fuzz::TakeSubsequence(data, at, *Fields(config)[i]),
                    "a field holds bytes the file does not", *Fields(config)[i]);
  }
  if (!failed) CheckWrittenBack(config, file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qp::fuzz::MakeScratchDirectory(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return qp::fuzz::TestInScratchDirectory(bytes, size, TestOneInput);
}
