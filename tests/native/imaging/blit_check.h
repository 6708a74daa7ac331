// Runs one blit in guarded memory and compares every destination byte with the plain rules.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "imaging/stretch_rows.h"

struct BlitShape {
  int nBits;
  int nSrcWidth, nSrcHeight;
  int nDstWidth, nDstHeight;
};

std::string ToString(const BlitShape& shape);

// Where the rectangles sit: against the end of their buffers (bitmap margin on the left and
// below), or against the start (margin on the right and above).
enum class Placement { AgainstEnd, AgainstStart };

testing::AssertionResult CheckBlit(corva::imaging::Isa isa, const BlitShape& shape,
                                   Placement placement, int nMarginX, int nMarginY, uint32_t nSeed);
