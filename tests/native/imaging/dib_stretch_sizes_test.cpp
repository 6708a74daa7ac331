// Generated sizes at every instruction set level against the plain rules, in guarded memory.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "blit_check.h"

namespace {

using corva::imaging::Isa;

constexpr int kMaxExtent = 64;
// Limits the output when a routine is wrong for a whole range of sizes.
constexpr int kMaxFailures = 5;

struct WidthPair {
  int s, d;
};

// Widths of real video and of every routine's corner: exact ratios, near-equal sizes, rows
// too wide for the tables.
const WidthPair kWideWidths[] = {
    {640, 320},   {1920, 320},  {400, 320},   {160, 320},   {320, 320},   {320, 240},
    {240, 320},   {352, 320},   {176, 320},   {1280, 320},  {720, 320},   {100, 400},
    {400, 100},   {1000, 333},  {333, 1000},  {999, 1000},  {1000, 999},  {77, 300},
    {300, 77},    {129, 131},   {131, 129},   {4100, 4099}, {4099, 4100}, {6000, 4400},
    {2100, 4200}, {4200, 2100}, {1100, 4400}, {4400, 1100}, {6, 1500},    {1500, 6},
};

struct FullFrame {
  int sw, sh;
};

const FullFrame kFrames[] = {{640, 480}, {160, 120}, {1920, 1080}, {400, 240}, {320, 240}};

// Runs each test for one instruction set level and one pixel depth, given as a pair.
class SizesAtLevel : public testing::TestWithParam<std::tuple<Isa, int>> {
 protected:
  Isa Level() const { return std::get<0>(GetParam()); }
  int Bits() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    // The levels are ordered, so a greater value than the processor's means instructions it can't
    // run.
    if (Level() > corva::imaging::ProcessorIsa())
      GTEST_SKIP() << "this processor lacks " << corva::imaging::IsaName(Level());
  }

  // Tries the shape at both ends of guarded memory, so that overruns on either side are caught.
  // The count starts anew for each test and parameter.
  void Check(const BlitShape& shape, int mx, int my, uint32_t seed) {
    for (Placement p : {Placement::AgainstEnd, Placement::AgainstStart}) {
      if (m_nFailures >= kMaxFailures) return;
      const testing::AssertionResult r = CheckBlit(Level(), shape, p, mx, my, seed);
      if (!r) {
        ++m_nFailures;
        ADD_FAILURE() << r.message();
      }
    }
  }

  int m_nFailures = 0;
};

TEST_P(SizesAtLevel, EveryWidthFrom1To64) {
  // Heights, margins and seed follow from the widths, so they vary but repeat on every run: 5 to 7
  // uses heights 1 and 3, margins 2 and 1, and seed 507.
  for (int s = 1; s <= kMaxExtent; ++s) {
    for (int d = 1; d <= kMaxExtent; ++d)
      Check({Bits(), s, 1 + (s + d) % 3, d, 1 + (s * d) % 3}, 1 + d % 3, s % 2,
            static_cast<uint32_t>(s * 100 + d));
  }
}

TEST_P(SizesAtLevel, EveryHeightFrom1To64) {
  // Widths stay small here, 1 to 5 and 1 to 6, so that the work goes into choosing rows.
  for (int s = 1; s <= kMaxExtent; ++s) {
    for (int d = 1; d <= kMaxExtent; ++d)
      Check({Bits(), 1 + (s + d) % 5, s, 1 + (s * d) % 6, d}, s % 3, 1 + d % 2,
            static_cast<uint32_t>(s * 100 + d));
  }
}

TEST_P(SizesAtLevel, WideRows) {
  for (const WidthPair& w : kWideWidths) {
    // Three rows onto two skips a source row; the second call, two onto three, has to repeat one.
    Check({Bits(), w.s, 3, w.d, 2}, 2, 1, static_cast<uint32_t>(w.s + w.d));
    Check({Bits(), w.s, 2, w.d, 3}, 1, 0, static_cast<uint32_t>(w.s * w.d));
  }
}

TEST_P(SizesAtLevel, VideoFramesOnto320x240) {
  for (const FullFrame& f : kFrames)
    Check({Bits(), f.sw, f.sh, 320, 240}, 0, 0, static_cast<uint32_t>(f.sw));
  // Doubling once more, this time with margins around both rectangles.
  Check({Bits(), 160, 120, 320, 240}, 3, 2, 7);
}

// Test names may hold only letters, digits and underscores, and must differ, hence both level and
// depth.
std::string CaseName(const testing::TestParamInfo<std::tuple<Isa, int>>& info) {
  return std::string(corva::imaging::IsaName(std::get<0>(info.param))) + "_" +
         std::to_string(std::get<1>(info.param)) + "bits";
}

INSTANTIATE_TEST_SUITE_P(Levels, SizesAtLevel,
                         testing::Combine(testing::Values(Isa::Portable, Isa::Sse2, Isa::Ssse3,
                                                          Isa::Avx2),
                                          testing::Values(8, 16, 24, 32)),
                         CaseName);

// Every routine of a level is chosen for some of the sizes above, so that each one is
// compared with the rules.
TEST(RowRoutines, EachIsReachedByTheGeneratedSizes) {
  for (int level = 0; level < corva::imaging::kIsaCount; ++level) {
    const Isa isa = static_cast<Isa>(level);
    if (isa > corva::imaging::ProcessorIsa()) continue;
    std::set<std::string> chosen;
    // Records only the routine's name. The choice depends on level, bytes per pixel and the two
    // widths, so heights needn't be tried.
    auto note = [&](int bpp, int s, int d) {
      corva::imaging::RowTables tables;
      corva::imaging::RowJob job;
      chosen.insert(corva::imaging::ChooseRowRoutine(isa, bpp, s, d, tables, job).pszName);
    };
    // Bytes per pixel, matching the depths 8 to 32 used above.
    for (int bpp = 1; bpp <= 4; ++bpp) {
      for (int s = 1; s <= kMaxExtent; ++s) {
        for (int d = 1; d <= kMaxExtent; ++d) note(bpp, s, d);
      }
      for (const WidthPair& w : kWideWidths) note(bpp, w.s, w.d);
    }
    // The list ends at the entry whose function is null.
    for (const corva::imaging::RowRoutine* r = corva::imaging::RowRoutinesOf(isa); r->fn; ++r)
      EXPECT_TRUE(chosen.count(r->pszName)) << r->pszName << " is never chosen";
  }
}

}  // namespace
