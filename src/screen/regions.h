// Screen regions and display detection over the cell memory.
#pragma once

#include <cstdint>
#include <vector>

namespace qp {

/// 1 on a colour display, 0 on a monochrome one.
float IsColourDisplay();

/// The cell memory address as a signed real: -18432 (colour) or -20480.
float VideoSegment();

/// Foreground of the cell in the console's numbering (16..31 blinking).
int ForeColourAt(int row, int column);

/// Buffer elements that a region of these bounds needs.
int RegionSize(int left, int right, int top, int bottom);

/// Copies the region's character and attribute bytes into `buffer`.
void SaveRegion(int left, int right, int top, int bottom, std::vector<std::int16_t>& buffer,
                float address);

/// Writes the low bytes of `buffer` back over the region.
void RestoreRegion(int left, int right, int top, int bottom,
                   const std::vector<std::int16_t>& buffer, float address);

}  // namespace qp
