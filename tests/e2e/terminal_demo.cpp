// A small drawing shown through the terminal backend, for the pseudo-terminal
// test: fixed cells, then one line that names the bytes of every key read.
// Keys: q ends normally, e ends through EndRun, a aborts, s faults (a write
// to a read-only page), w fills row 10, o opens DEMO.TXT on channel 2 and
// prints a line into it (held in the channel's buffer).
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/channels/channels.h"
#include "run/exit.h"
#include "screen/cells.h"
#include "screen/terminal_posix.h"

namespace {

void Put(int row, int column, std::string_view text, std::uint8_t attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    qp::WriteCell(row, column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attribute);
  }
}

void DrawPicture() {
  for (int row = 1; row <= 25; ++row) Put(row, 1, std::string(80, ' '), 0x07);
  Put(1, 1, "Quillpost", 0x1E);
  Put(1, 60, "RIGHTSIDE", 0x2F);
  Put(2, 1, "\xC9\xCD\xBB", 0x4F);
  Put(2, 5, "\xFB", 0x0A);
  Put(3, 1, "BLINK", 0x9E);
  for (int colour = 0; colour < 16; ++colour) {
    Put(4, 1 + colour, "#", static_cast<std::uint8_t>(colour));
  }
  for (int colour = 0; colour < 8; ++colour) {
    Put(5, 1 + colour, " ", static_cast<std::uint8_t>(colour * 16 + 7));
  }
  Put(20, 1, "BOTTOMLEFT", 0x07);
  Put(25, 80, "+", 0x70);
}

}  // namespace

int main() {
  qp::TerminalStart();
  qp::SetExitFlushHook(qp::WriteChannelBuffersForExit);
  DrawPicture();
  int count = 0;
  for (;;) {
    const std::string key = qp::TerminalReadKey();
    if (key.empty()) return 0;
    ++count;
    std::string line = "key " + std::to_string(count) + ":";
    for (unsigned char byte : key) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", byte);
      line += hex;
    }
    line.resize(30, ' ');
    Put(24, 1, line, 0x07);
    Put(9, 30, "#" + std::to_string(count), 0x07);  // within a 10 x 40 terminal
    if (key == "q") return 0;
    if (key == "e") qp::EndRun();
    if (key == "a") std::abort();
    if (key == "s") {
      void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
    }
    if (key == "o") {
      qp::OpenChannel(2, "DEMO.TXT", qp::ChannelMode::Output);
      qp::PrintText(2, "held in the buffer");
      qp::EndLine(2);
    }
    if (key == "w") Put(10, 1, std::string(80, 'W'), 0x2F);
  }
}
