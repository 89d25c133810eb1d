// Field and line input over a channel on a file that holds the fuzz bytes.
//
// Input: one byte choosing field or line input for each read (bit k of it for
// the reads k, k+8, ...), one byte capping every host read at that many bytes
// (0: no cap), then the file's contents. Seeds and lengths cross the
// channels' 16384-byte read buffer, where a line end or a field may be cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/base/failure.h"
#include "io/channels/channels.h"
#include "io/host/host.h"
#include "support/fault_host.h"
#include "support/write_file.h"

namespace {

constexpr int kChannel = 3;
constexpr char kCtrlZ = 26;

struct Read {
  bool Line = false;
  std::string Value;
};

// Every read until the end of data, checking that the end-of-file test and
// the reads agree.
std::vector<Read> ReadAll(unsigned char kinds, std::string_view data) {
  std::vector<Read> reads;
  qp::OpenChannel(kChannel, "INPUT.TXT", qp::ChannelMode::Input);
  for (;;) {
    const bool line = (kinds >> (reads.size() % 8)) & 1;
    if (qp::ChannelAtEnd(kChannel)) {
      try {
        line ? qp::ReadLine(kChannel) : qp::ReadField(kChannel);
        qp::fuzz::Broken("a read at the end of data returned a value");
      } catch (const qp::Failure& failure) {
        qp::fuzz::CheckCode(qp::FailureNumber(failure.Code), {62}, "read at the end of data");
      }
      qp::fuzz::Check(qp::ChannelAtEnd(kChannel), "the end of data was left again");
      break;
    }
    try {
      reads.push_back({line, line ? qp::ReadLine(kChannel) : qp::ReadField(kChannel)});
    } catch (const qp::Failure& failure) {
      // Field input skips blanks before it meets the end of data.
      qp::fuzz::Check(
          !line && failure.Code == qp::FailureCode::InputPastEndOfFile &&
              qp::ChannelAtEnd(kChannel) && data.back() == ' ',
          "a read failed with data left: code " + std::to_string(qp::FailureNumber(failure.Code)));
      break;
    }
    // Every read takes at least one byte, or the loop would never end.
    qp::fuzz::Check(reads.size() <= data.size(), "more reads than data bytes");
  }
  qp::CloseChannels({kChannel});
  return reads;
}

// True when the data's first line end is a LF met before any CR: a Linux
// text, in which a LF ends a line too.
bool IsLinuxText(std::string_view data) {
  for (const char c : data) {
    if (c == kCtrlZ || c == '\r') return false;
    if (c == '\n') return true;
  }
  return false;
}

// Line input alone: the lines and their ends make up the data exactly (NUL
// bytes dropped), a line ending at a CR and its LF, at a LF in a Linux text,
// or at the end of data.
void CheckLinesRebuildTheData(std::string_view data, const std::vector<Read>& reads) {
  const bool linux_text = IsLinuxText(data);
  std::size_t at = 0;
  auto skip_nul = [&] {
    while (at < data.size() && data[at] == '\0') ++at;
  };
  for (const Read& read : reads) {
    for (const char c : read.Value) {
      skip_nul();
      qp::fuzz::Check(at < data.size() && data[at] == c, "a line byte that the data do not hold",
                      read.Value);
      ++at;
    }
    skip_nul();
    if (at == data.size()) continue;
    if (linux_text && data[at] == '\n') {
      ++at;
      continue;
    }
    qp::fuzz::Check(data[at] == '\r', "a line ended elsewhere than at a CR", read.Value);
    ++at;
    if (at < data.size() && data[at] == '\n') ++at;
  }
  skip_nul();
  qp::fuzz::Check(at == data.size(), "data left unread behind the last line");
}

void CheckValues(std::string_view data, const std::vector<Read>& reads) {
  std::size_t at = 0;
  for (const Read& read : reads) {
    const std::string& value = read.Value;
    qp::fuzz::Check(value.find('\0') == std::string::npos, "a NUL byte was passed on", value);
    qp::fuzz::Check(value.find(kCtrlZ) == std::string::npos, "a byte behind the end of data",
                    value);
    // What a read returns it took from the data, in order, each byte once.
    qp::fuzz::Check(qp::fuzz::TakeSubsequence(data, at, value),
                    "a value holds more than the data it consumed", value);
    if (read.Line) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        // A line keeps a CR only right behind a kept LF.
        if (value[i] == '\r') {
          qp::fuzz::Check(i > 0 && value[i - 1] == '\n', "a CR that should have ended the line",
                          value);
        }
      }
    }
  }
}

void TestOneInput(qp::fuzz::FuzzBytes input) {
  const unsigned char kinds = qp::fuzz::TakeByte(input);
  const unsigned char cap = qp::fuzz::TakeByte(input);
  const std::string_view file = input.Rest;
  qp::test::WriteFile("INPUT.TXT", file);
  const std::string_view data = file.substr(0, file.find(kCtrlZ));

  const std::vector<Read> reads = ReadAll(kinds, data);
  CheckValues(data, reads);
  if (kinds == 0xFF) CheckLinesRebuildTheData(data, reads);

  // How the host splits the file into reads changes nothing.
  if (cap != 0) {
    qp::test::FaultHost host;
    qp::test::HostFault capped;
    capped.Call = qp::test::HostCall::Read;
    capped.Times = 0;
    capped.Limit = cap;
    host.AddFault(capped);
    qp::SetHost(&host);
    const std::vector<Read> short_reads = ReadAll(kinds, data);
    qp::SetHost(nullptr);
    qp::fuzz::Check(short_reads.size() == reads.size(), "short host reads changed the reads");
    for (std::size_t i = 0; i < reads.size(); ++i) {
      qp::fuzz::Check(short_reads[i].Value == reads[i].Value, "short host reads changed a value",
                      reads[i].Value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return qp::fuzz::MakeScratchDirectory(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  return qp::fuzz::TestInScratchDirectory(bytes, size, TestOneInput);
}
