#include "screen/window.h"

#include <string>
#include <vector>

#include "io/base/failure.h"
#include "io/base/numbers.h"
#include "screen/console.h"
#include "screen/effects.h"
#include "screen/window_internal.h"

namespace qp {
namespace {

/// The 17 pieces of one frame style, as code page 437 bytes.
struct FrameSet {
  char TopLeft, TopRight, BottomLeft, BottomRight, Side, Edge;
  char LeftTee, RightTee, TopTee, BottomTee, Cross, TitleOpen, TitleClose;
  char InnerSide, InnerEdge, InnerTopTee, InnerBottomTee;
};

// The pieces of one style in FrameSet's order.
constexpr FrameSet PiecesOf(const char (&pieces)[18]) {
  return {pieces[0],  pieces[1],  pieces[2],  pieces[3],  pieces[4],  pieces[5],
          pieces[6],  pieces[7],  pieces[8],  pieces[9],  pieces[10], pieces[11],
          pieces[12], pieces[13], pieces[14], pieces[15], pieces[16]};
}

// Styles 6 and 7 draw with the pieces of style 0, styles 8 and 9 with those
// of style 1; only their colours differ.
constexpr FrameSet kFrameSets[6] = {
    PiecesOf("\xDA\xBF\xC0\xD9\xB3\xC4\xC3\xB4\xC2\xC1\xC5\xB4\xC3\xB3\xC4\xC2\xC1"),
    PiecesOf("\xC9\xBB\xC8\xBC\xBA\xCD\xCC\xB9\xCB\xCA\xCE\xB5\xC6\xBA\xCD\xCB\xCA"),
    PiecesOf("\xD6\xB7\xD3\xBD\xBA\xC4\xC7\xB6\xD2\xD0\xD7\xB4\xC3\xBA\xC4\xD2\xD0"),
    PiecesOf("\xD5\xB8\xD4\xBE\xB3\xCD\xC6\xB5\xD1\xCF\xD8\xB5\xC6\xB3\xCD\xD1\xCF"),
    PiecesOf("\xC9\xBB\xC8\xBC\xBA\xCD\xC7\xB6\xD1\xCF\xC5\xB5\xC6\xB3\xC4\xC2\xC1"),
    PiecesOf("\xDA\xBF\xC0\xD9\xB3\xC4\xC6\xB5\xD2\xD0\xCE\xB4\xC3\xBA\xCD\xCB\xCA"),
};

const FrameSet& FrameSetOf(int frameStyle) {
  if (frameStyle == 6 || frameStyle == 7) return kFrameSets[0];
  if (frameStyle == 8 || frameStyle == 9) return kFrameSets[1];
  return kFrameSets[frameStyle];
}

std::string Piece(char piece) { return std::string(1, piece); }

/// The parts of a row split by the vertical divider.
struct Split {
  int LeftPart = 0;
  int RightPart = 0;
};

// With an even inner width the left part is the wider one.
Split SplitOf(float innerWidth) {
  float left_part = ToSinglePrecision(static_cast<double>(innerWidth) / 2);
  float right_part = 0;
  if (FloorValue(left_part) == left_part) {
    right_part = ToSinglePrecision(static_cast<double>(left_part) - 1);
  } else {
    left_part = FloorValue(left_part);
    right_part = left_part;
  }
  return {WholeNumber(left_part), WholeNumber(right_part)};
}

/// The texts of the row kinds of one window.
struct RowKinds {
  const FrameSet& Set;
  int Width;  // InnerWidth, rounded
  Split Parts;

  std::string Run(char piece, int count) const { return RepeatPiece(Piece(piece), count); }
  std::string Blanks(int count) const { return RepeatPiece(" ", count); }

  // A row: its two ends around one fill, or around two parted by `middle`.
  static std::string Row(char left, const std::string& fill, char right) {
    std::string row;
    row.reserve(fill.size() + 2);
    row += left;
    row += fill;
    row += right;
    return row;
  }
  static std::string Row(char left, const std::string& leftFill, char middle,
                         const std::string& rightFill, char right) {
    return Row(left, leftFill + middle + rightFill, right);
  }

  std::string Top() const { return Row(Set.TopLeft, Run(Set.Edge, Width), Set.TopRight); }
  std::string TopWithTee() const {
    return Row(Set.TopLeft, Run(Set.Edge, Parts.LeftPart), Set.TopTee,
               Run(Set.Edge, Parts.RightPart), Set.TopRight);
  }
  std::string Plain() const { return Row(Set.Side, Blanks(Width), Set.Side); }
  std::string SplitRow() const {
    return Row(Set.Side, Blanks(Parts.LeftPart), Set.InnerSide, Blanks(Parts.RightPart), Set.Side);
  }
  std::string Divider() const { return Row(Set.LeftTee, Run(Set.InnerEdge, Width), Set.RightTee); }
  std::string DividerWith(char middle) const {
    return Row(Set.LeftTee, Run(Set.InnerEdge, Parts.LeftPart), middle,
               Run(Set.InnerEdge, Parts.RightPart), Set.RightTee);
  }
  std::string Bottom() const { return Row(Set.BottomLeft, Run(Set.Edge, Width), Set.BottomRight); }
  std::string BottomWithTee() const {
    return Row(Set.BottomLeft, Run(Set.Edge, Parts.LeftPart), Set.BottomTee,
               Run(Set.Edge, Parts.RightPart), Set.BottomRight);
  }
};

/// The window's rows, 1 to Rows; element 0 is never drawn.
class RowList {
 public:
  explicit RowList(int rows) : rows_(static_cast<std::size_t>(rows) + 1) {}

  /// Assigns one row; a row that a small window lacks is left out.
  void Set(int row, const std::string& text) {
    if (row >= 1 && row < static_cast<int>(rows_.size())) rows_[row] = text;
  }

  /// Assigns rows from..to; empty when to is less than from.
  void SetRun(int from, int to, const std::string& text) {
    for (int row = from; row <= to; ++row) Set(row, text);
  }

  const std::string& operator[](int row) const { return rows_[row]; }

 private:
  std::vector<std::string> rows_;
};

/// What a layout puts between its top and bottom lines.
struct LayoutRows {
  bool Header = false;  // a title row and a divider under the top line
  bool Split = false;   // the body parted by a vertical divider
  bool Middle = false;  // a divider across the middle of the body
  bool Footer = false;  // a divider and a status row over the bottom line
};

constexpr LayoutRows kLayouts[10] = {
    {},
    {.Header = true, .Footer = true},
    {.Header = true},
    {.Footer = true},
    {.Split = true},
    {.Middle = true},
    {.Split = true, .Middle = true},
    {.Header = true, .Split = true},
    {.Split = true, .Footer = true},
    {.Header = true, .Split = true, .Footer = true},
};

// Rows are set from the top line down: where the rows of a small window
// coincide, the later one stands.
void FillRows(RowList& rows, int layout, float rowCount, const RowKinds& kind) {
  const LayoutRows& parts = kLayouts[layout];
  const int h = WholeNumber(rowCount);
  const std::string body = parts.Split ? kind.SplitRow() : kind.Plain();
  const auto divider = [&](char middle) {
    return parts.Split ? kind.DividerWith(middle) : kind.Divider();
  };
  rows.Set(1, parts.Split && !parts.Header ? kind.TopWithTee() : kind.Top());
  if (parts.Header) {
    rows.Set(2, kind.Plain());
    rows.Set(3, divider(kind.Set.InnerTopTee));
  }
  const int first = parts.Header ? 4 : 2;
  const int last = parts.Footer ? h - 3 : h - 1;
  if (parts.Middle) {
    const int m = WholeNumber(FloorValue(ToSinglePrecision(static_cast<double>(rowCount) / 2)));
    rows.SetRun(first, m, body);
    rows.Set(m + 1, divider(kind.Set.Cross));
    rows.SetRun(m + 2, last, body);
  } else {
    rows.SetRun(first, last, body);
  }
  if (parts.Footer) {
    rows.Set(h - 2, divider(kind.Set.InnerBottomTee));
    rows.Set(h - 1, kind.Plain());
  }
  rows.Set(h, parts.Split && !parts.Footer ? kind.BottomWithTee() : kind.Bottom());
}

float Clamp(float value, float low, float high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return value;
}

int InRangeOr(int value, int low, int high, int otherwise) {
  return value < low || value > high ? otherwise : value;
}

}  // namespace

void DrawWindow(const Window& window) {
  WindowModuleScope scope;
  const float top = Clamp(window.Top, 1, 24);
  const float bottom = Clamp(window.Bottom, 2, 25);
  const float right = Clamp(window.Right, 2, 80);
  const float left = Clamp(window.Left, 1, 80);
  const int fore_colour = InRangeOr(window.ForeColour, 0, 31, 7);
  const int back_colour = InRangeOr(window.BackColour, 0, 7, 0);
  const int layout = InRangeOr(window.Layout, 0, 9, 0);
  const int frame_style = InRangeOr(window.FrameStyle, 0, 9, 0);
  const int shadow = window.Shadow > 17 ? -1 : window.Shadow;
  const int explode = InRangeOr(window.Explode, 0, 3, 0);
  // A title too long for the top line is dropped whole, never shortened.
  const std::string_view title =
      static_cast<double>(window.Title.size()) > static_cast<double>(right) - left - 4
          ? std::string_view()
          : window.Title;

  const FrameSet& set = FrameSetOf(frame_style);
  const float row_count = ToSinglePrecision(static_cast<double>(bottom) - top + 1);
  // A bottom above the top leaves the window no rows to draw.
  if (WholeNumber(row_count) < 1) RaiseFailure(FailureCode::IllegalFunctionCall);
  RowList rows(WholeNumber(row_count));

  int opening_step = 0;
  if (explode == 1) {
    const double ratio =
        DivideOrFail(static_cast<double>(right) - left, static_cast<double>(bottom) - top);
    opening_step = WholeNumber(FloorValue(ToSinglePrecision(ratio)));
  } else if (explode == 2) {
    opening_step = 3;
  } else if (explode == 3) {
    opening_step = 1;
  }

  const float inner_width = ToSinglePrecision(static_cast<double>(right) - left - 1);
  const RowKinds kind{set, WholeNumber(inner_width), SplitOf(inner_width)};
  FillRows(rows, layout, row_count, kind);

  SetColours(fore_colour, back_colour);
  if (explode != 0) {
    ExplodeFrame(top, left, bottom, right, opening_step, Piece(set.TopLeft), Piece(set.TopRight),
                 Piece(set.BottomLeft), Piece(set.BottomRight), Piece(set.Side), Piece(set.Edge));
  }

  const int h = WholeNumber(row_count);
  const int column = WholeNumber(left);
  if (frame_style <= 5) {
    for (int i = 1; i <= h; ++i) {
      SetCursor(WholeNumber(static_cast<double>(top) + i - 1), column);
      PrintScreen(rows[i], false);
    }
  } else {
    // Light from the top left: raised styles are white there and black at
    // the bottom right, sunken styles the other way round.
    const bool raised = frame_style == 6 || frame_style == 8;
    const int first = raised ? 15 : 0;
    const int second = raised ? 0 : 15;
    const std::string& top_row = rows[1];
    SetCursor(WholeNumber(top), column, 0);
    SetColours(first, back_colour);
    PrintScreen(std::string_view(top_row).substr(0, top_row.size() - 1), false);
    SetColours(second, back_colour);
    PrintScreen(std::string_view(top_row).substr(top_row.size() - 1), false);
    for (int i = 2; i <= h - 1; ++i) {
      const std::string& row = rows[i];
      SetColours(first, back_colour);
      SetCursor(WholeNumber(static_cast<double>(top) + i - 1), column);
      PrintScreen(std::string_view(row).substr(0, row.size() - 1), false);
      SetColours(second, back_colour);
      PrintScreen(std::string_view(row).substr(row.size() - 1), false);
    }
    const std::string& bottom_row = rows[h];
    SetCursor(WholeNumber(bottom), column, 0);
    SetColours(first, back_colour);
    PrintScreen(std::string_view(bottom_row).substr(0, 1), false);
    SetColours(second, back_colour);
    PrintScreen(std::string_view(bottom_row).substr(1), false);
  }

  DrawShadow(top, left, bottom, right, shadow);

  if (frame_style == 6 || frame_style == 8) {
    SetColours(15, back_colour);
  } else if (frame_style == 7 || frame_style == 9) {
    SetColours(0, back_colour);
  } else {
    SetColours(fore_colour, back_colour);
  }
  if (!title.empty()) {
    SetCursor(WholeNumber(top), WholeNumber(static_cast<double>(left) + 1));
    PrintScreen(Piece(set.TitleOpen) + std::string(title) + Piece(set.TitleClose), false);
  }
}

}  // namespace qp
