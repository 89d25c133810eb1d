// Cell pictures to terminal bytes, and terminal key bytes to PC keys.
#include "screen/terminal_render.h"

#include <algorithm>

#include "io/text/cp437.h"
#include "screen/cells.h"

namespace qp {
namespace {

// The PC palette runs blue, green, cyan, red; ANSI runs red, green, yellow,
// blue. Index: PC colour 0-7, value: ANSI colour 0-7.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ForegroundCode(int attribute, BrightColours bright) {
  const int fore = attribute & 0x0F;
  // Bright colours as the aixterm codes rather than bold, which some
  // terminals draw in a heavier font instead; bold where nothing else is.
  const bool high = fore >= 8 && bright == BrightColours::Aixterm;
  return (high ? 90 : 30) + kAnsiColour[fore & 7];
}

// Black on light grey, as a status line stands out on the PC screen.
constexpr int kNoticeAttribute = 0x70;

int BackgroundCode(int attribute) { return 40 + kAnsiColour[(attribute >> 4) & 7]; }

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// Cursor to (row, column), 0-based, with the shortest form of CUP.
void AppendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  if (row != 0 || column != 0) {
    AppendNumber(out, row + 1);
    if (column != 0) {
      out += ';';
      AppendNumber(out, column + 1);
    }
  }
  out += 'H';
}

std::size_t MoveLength(int row, int column) {
  std::string move;
  AppendMove(move, row, column);
  return move.size();
}

std::string ScanKey(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

struct KeyCode {
  int Code;  // the final byte, or the number of a "CSI n ~" sequence
  int Scan;  // the PC scan code
};

// Final bytes that name a key by themselves (CSI A, SS3 P and so on).
constexpr KeyCode kFinalKeys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75},  // up, down, right, left
    {'H', 71}, {'F', 79},                        // Home, End
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62},  // F1 to F4
    {'Z', 15},                                   // Shift+Tab, the back tab
};

// The numbers of the "CSI n ~" keys.
constexpr KeyCode kTildeKeys[] = {
    {1, 71},   {7, 71},   {4, 79},  {8, 79},             // Home, End (both numberings)
    {2, 82},   {3, 83},   {5, 73},  {6, 81},             // Ins, Del, PgUp, PgDn
    {11, 59},  {12, 60},  {13, 61}, {14, 62}, {15, 63},  // F1 to F5
    {17, 64},  {18, 65},  {19, 66}, {20, 67}, {21, 68},  // F6 to F10
    {23, 133}, {24, 134},                                // F11, F12
};

// The scan code for `code` in `keys`; 0 when it names no key.
template <std::size_t N>
int ScanOf(const KeyCode (&keys)[N], int code) {
  for (const KeyCode& key : keys) {
    if (key.Code == code) return key.Scan;
  }
  return 0;
}

DecodedKey Escape(std::size_t used) { return {"\x1b", used}; }

DecodedKey DecodeEscape(std::string_view input, bool complete) {
  const DecodedKey wait{};
  if (input.size() < 2) return complete ? Escape(1) : wait;
  if (input[1] == 'O') {
    if (input.size() < 3) return complete ? Escape(1) : wait;
    if (input[2] == 'M') return {"\r", 3};  // keypad Enter in application mode
    const int scan = ScanOf(kFinalKeys, input[2]);
    return scan ? DecodedKey{ScanKey(scan), 3} : Escape(3);
  }
  if (input[1] != '[') return Escape(1);  // ESC and then a key of its own

  // The Linux console sends F1 to F5 as CSI [ A to CSI [ E.
  if (input.size() >= 3 && input[2] == '[') {
    if (input.size() < 4) return complete ? Escape(1) : wait;
    if (input[3] >= 'A' && input[3] <= 'E') return {ScanKey(59 + (input[3] - 'A')), 4};
    return Escape(4);
  }
  std::size_t i = 2;
  int number = -1;
  bool first_parameter = true;
  while (i < input.size() && input[i] >= 0x30 && input[i] <= 0x3F) {
    const char c = input[i];
    if (c >= '0' && c <= '9' && first_parameter) {
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      if (number > 9999) number = 9999;
    } else if (c == ';') {
      first_parameter = false;  // modifiers follow; the key is the same
    }
    ++i;
  }
  while (i < input.size() && input[i] >= 0x20 && input[i] <= 0x2F) ++i;
  if (i >= input.size()) return complete ? Escape(1) : wait;
  const char final = input[i];
  if (final < 0x40 || final > 0x7E) return Escape(1);  // not a sequence after all
  const std::size_t used = i + 1;
  const int scan = final == '~' ? ScanOf(kTildeKeys, number) : ScanOf(kFinalKeys, final);
  return scan ? DecodedKey{ScanKey(scan), used} : Escape(used);
}

DecodedKey DecodeUtf8(std::string_view input, bool complete) {
  const auto lead = static_cast<unsigned char>(input[0]);
  std::size_t length = 0;
  char32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return {"?", 1};
  }
  std::size_t i = 1;
  for (; i < length && i < input.size(); ++i) {
    const auto next = static_cast<unsigned char>(input[i]);
    if ((next & 0xC0u) != 0x80u) return {"?", i};
    point = (point << 6) | (next & 0x3Fu);
  }
  if (i < length) return complete ? DecodedKey{"?", i} : DecodedKey{};
  // Only the upper half counts: the control glyphs are not typed characters.
  const std::uint8_t byte = Cp437UpperByte(point);
  return {byte == 0 ? std::string("?") : std::string(1, static_cast<char>(byte)), length};
}

}  // namespace

std::string SgrChange(int from, int to, BrightColours bright) {
  if (from == to) return {};
  const bool as_bold = bright == BrightColours::Bold;
  // Not every terminal knows how to end bold alone (SGR 22): it starts over.
  if (as_bold && from >= 0 && (from & 0x08) && !(to & 0x08)) from = -1;
  std::string out = "\x1b[";
  if (from < 0) {
    out += "0;";
    if (as_bold && (to & 0x08)) out += "1;";
    if (to & 0x80) out += "5;";
    AppendNumber(out, ForegroundCode(to, bright));
    out += ';';
    AppendNumber(out, BackgroundCode(to));
    out += 'm';
    return out;
  }
  bool first = true;
  auto part = [&](int code) {
    if (!first) out += ';';
    first = false;
    AppendNumber(out, code);
  };
  if (as_bold && (to & 0x08) && !(from & 0x08)) part(1);
  if ((from ^ to) & 0x80) part((to & 0x80) ? 5 : 25);
  if ((from ^ to) & (as_bold ? 0x07 : 0x0F)) part(ForegroundCode(to, bright));
  if ((from ^ to) & 0x70) part(BackgroundCode(to));
  out += 'm';
  return out;
}

TerminalView ViewFor(int rows, int columns) {
  TerminalView view;
  if (rows <= 0 || columns <= 0) return view;
  view.Rows = rows;
  view.Columns = columns;
  if (rows >= kScreenRows && columns >= kScreenColumns) {
    view.Top = (rows - kScreenRows) / 2;
    view.Left = (columns - kScreenColumns) / 2;
    view.ShownRows = kScreenRows;
    view.ShownColumns = kScreenColumns;
    return view;
  }
  view.TooSmall = true;
  view.ShownRows = std::min(rows - 1, kScreenRows);
  view.ShownColumns = std::min(columns, kScreenColumns);
  return view;
}

std::string SizeNotice(int rows, int columns) {
  const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
  std::string text = "Quillpost needs a terminal of 80 x 25; this one is " + size + ".";
  if (static_cast<int>(text.size()) > columns) text = "Needs 80 x 25, is " + size;
  if (columns >= 0 && static_cast<int>(text.size()) > columns) {
    text.resize(static_cast<std::size_t>(columns));
  }
  return text;
}

std::string RenderCells(const std::uint8_t* prev, const std::uint8_t* next,
                        const TerminalView& view, BrightColours bright, TerminalPen& pen) {
  std::string out;
  if (view.Rows <= 0 || view.Columns <= 0) return out;
  if (prev == nullptr) {
    out += "\x1b[0m\x1b[2J";  // default colours, then clear the whole terminal
    pen = TerminalPen{};
  }
  for (int row = 0; row < view.ShownRows; ++row) {
    const std::uint8_t* line = next + row * kScreenColumns * 2;
    const int at_row = view.Top + row;
    for (int column = 0; column < view.ShownColumns; ++column) {
      const int offset = row * kScreenColumns * 2 + column * 2;
      if (prev != nullptr && prev[offset] == next[offset] && prev[offset + 1] == next[offset + 1]) {
        continue;
      }
      const int attribute = next[offset + 1];
      const int at_column = view.Left + column;
      if (pen.Row != at_row || pen.Column != at_column) {
        const std::size_t jump = MoveLength(at_row, at_column);
        bool moved = false;
        if (pen.Row == at_row && pen.Column >= view.Left && pen.Column < at_column) {
          const int gap = at_column - pen.Column;
          std::string forward = "\x1b[";
          if (gap > 1) AppendNumber(forward, gap);
          forward += 'C';
          // Sending the unchanged cells again can be shorter than a move.
          std::size_t again = 0;
          bool same_pen = true;
          for (int c = pen.Column - view.Left; c < column && same_pen; ++c) {
            same_pen = line[c * 2 + 1] == pen.Attribute;
            again += Cp437Glyph(line[c * 2]).size();
          }
          if (same_pen && again <= std::min(forward.size(), jump)) {
            for (int c = pen.Column - view.Left; c < column; ++c) out += Cp437Glyph(line[c * 2]);
            moved = true;
          } else if (forward.size() < jump) {
            out += forward;
            moved = true;
          }
        } else if (at_column == 0 && pen.Row >= 0 && pen.Row + 1 == at_row) {
          // The row below is on the terminal (row < ShownRows), so this
          // line feed never scrolls.
          out += "\r\n";
          moved = true;
        }
        if (!moved) AppendMove(out, at_row, at_column);
        pen.Row = at_row;
        pen.Column = at_column;
      }
      out += SgrChange(pen.Attribute, attribute, bright);
      pen.Attribute = attribute;
      out += Cp437Glyph(next[offset]);
      // In the terminal's last column the cursor stays put (no autowrap), or
      // waits to wrap on terminals that ignore that mode: either way its
      // column is no longer known, its row still is.
      pen.Column = at_column + 1 < view.Columns ? at_column + 1 : -1;
    }
  }
  if (prev == nullptr && view.TooSmall) {
    // A bar across the whole last row, in the PC's black on light grey.
    std::string text = SizeNotice(view.Rows, view.Columns);
    text.resize(static_cast<std::size_t>(view.Columns), ' ');
    AppendMove(out, view.Rows - 1, 0);
    out += SgrChange(pen.Attribute, kNoticeAttribute, bright);
    out += text;
    pen.Row = view.Rows - 1;
    pen.Column = -1;
    pen.Attribute = kNoticeAttribute;
  }
  return out;
}

DecodedKey DecodeKey(std::string_view input, bool complete) {
  if (input.empty()) return {};
  const auto byte = static_cast<unsigned char>(input[0]);
  if (byte == 0x1B) return DecodeEscape(input, complete);
  if (byte == 0x7F || byte == 0x08) return {"\x08", 1};
  // Ctrl+@ has no character code of its own: the PC gives it as NUL and scan
  // code 3, and a NUL alone would take the next key for its scan code.
  if (byte == 0x00) return {ScanKey(3), 1};
  if (byte < 0x80) return {std::string(1, input[0]), 1};
  return DecodeUtf8(input, complete);
}

}  // namespace qp
