#include "screen/regions.h"

#include <cstddef>

#include "io/base/failure.h"
#include "io/base/numbers.h"
#include "screen/cells.h"

namespace qp {
namespace {

// The CRT port byte of a monochrome adapter (port 0x3B4).
constexpr std::uint8_t kMonochromeKind = 0xB4;

constexpr std::uint16_t kMonochromeSegment = 0xB000;
constexpr std::uint16_t kColourSegment = 0xB800;

// Both adapter addresses select the one cell memory; any other address has
// no screen behind it and is refused.
void SelectCellMemory(float address) {
  const std::uint16_t segment = RoundToWord(address);
  if (segment != kMonochromeSegment && segment != kColourSegment)
    RaiseFailure(FailureCode::IllegalFunctionCall);
}

// Number of buffer elements a region walk passes over, cells off the screen included.
std::size_t RegionElements(int left, int right, int top, int bottom) {
  if (right < left || bottom < top) return 0;
  return static_cast<std::size_t>(static_cast<long long>(right) - left + 1) *
         static_cast<std::size_t>(static_cast<long long>(bottom) - top + 1) * 2;
}

}  // namespace

float IsColourDisplay() { return DisplayKindByte() == kMonochromeKind ? 0.0f : 1.0f; }

float VideoSegment() { return DisplayKindByte() == kMonochromeKind ? -20480.0f : -18432.0f; }

int ForeColourAt(int row, int column) {
  WindowModuleScope scope;
  SelectCellMemory(VideoSegment());
  if (!OnScreen(row, column)) return 0;
  const int attribute = CellAttribute(row, column);
  return attribute > 127 ? (attribute - 128) % 16 + 16 : attribute % 16;
}

int RegionSize(int left, int right, int top, int bottom) {
  WindowModuleScope scope;
  const long long size =
      (static_cast<long long>(right) - left + 1) * (static_cast<long long>(bottom) - top + 1) * 2;
  // The count is a 16-bit integer.
  if (size < -32768 || size > 32767) RaiseFailure(FailureCode::Overflow);
  return static_cast<int>(size);
}

void SaveRegion(int left, int right, int top, int bottom, std::vector<std::int16_t>& buffer,
                float address) {
  WindowModuleScope scope;
  SelectCellMemory(address);
  const std::size_t needed = RegionElements(left, right, top, bottom);
  if (buffer.size() < needed) buffer.resize(needed, 0);
  std::size_t k = 0;
  for (int row = top; row <= bottom && needed > 0; ++row) {
    for (int column = left; column <= right; ++column, k += 2) {
      if (!OnScreen(row, column)) continue;
      buffer[k] = CellCharacter(row, column);
      buffer[k + 1] = CellAttribute(row, column);
    }
  }
}

void RestoreRegion(int left, int right, int top, int bottom,
                   const std::vector<std::int16_t>& buffer, float address) {
  WindowModuleScope scope;
  SelectCellMemory(address);
  const std::size_t needed = RegionElements(left, right, top, bottom);
  // A buffer shorter than the region holds no bytes for its last cells.
  if (buffer.size() < needed) RaiseFailure(FailureCode::SubscriptOutOfRange);
  std::size_t k = 0;
  for (int row = top; row <= bottom && needed > 0; ++row) {
    for (int column = left; column <= right; ++column, k += 2) {
      WriteCell(row, column, static_cast<std::uint8_t>(buffer[k] & 0xFF),
                static_cast<std::uint8_t>(buffer[k + 1] & 0xFF));
    }
  }
}

}  // namespace qp
