// DibStretch: geometry, the choice of the row routine and the vertical loops.
#include "imaging/dib_stretch.h"

#include <cstring>

#include "imaging/stretch_rows.h"

namespace corva::imaging {
namespace {

// Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// dwords, so 16 bytes. The 64-bit product keeps wide bitmaps from overflowing.
ptrdiff_t StrideOf(const DibHeader& header) {
  return static_cast<ptrdiff_t>((static_cast<int64_t>(header.biWidth) * header.biBitCount + 31) /
                                32 * 4);
}

// Searches from the given level down to 0, so the first match is the most advanced routine
// available. Bit nBpp - 1 of the mask stands for a pixel size of nBpp bytes, and an entry with a
// null fn ends each list. Returns null when nothing matches.
const RowRoutine* Find(Isa isa, RowKind kind, int nBpp) {
  for (int level = static_cast<int>(isa); level >= 0; --level) {
    for (const RowRoutine* r = RowRoutinesOf(static_cast<Isa>(level)); r->fn; ++r) {
      if (r->kind == kind && (r->nBppMask & (1 << (nBpp - 1)))) return r;
    }
  }
  return nullptr;
}

// Fewest bytes a shuffle block must carry to beat the plain gather.
int MinBlockBytes(int nBpp, int nUnit) {
  // Dword shuffles need at least three 4-byte pixels. The byte shuffles below need four, three,
  // two and two pixels for sizes of 1, 2, 3 and 4 bytes.
  if (nUnit == 4) return 12;
  switch (nBpp) {
    case 1:
      return 4;
    case 2:
      return 6;
    case 3:
      return 6;
    default:
      return 8;
  }
}

// Fills the byte offset of the source pixel for each output pixel, using an error term instead of
// divisions. Enlarging rounds down: 2 to 5 pixels gives 0, 0, 0, 1, 1. Reducing rounds up: 5 to 2
// gives 0 and 3. Offsets never decrease, which BuildBlocks relies on, and the last one stays
// inside the source.
void BuildColumns(RowJob& job, RowTables& tables) {
  const int s = job.nSrcWidth;
  const int d = job.nDstWidth;
  const int bpp = job.nBpp;
  int32_t* cols = tables.cols;
  int src = 0;
  if (d >= s) {
    int err = d - 1;
    for (int j = 0; j < d; ++j) {
      cols[j] = src * bpp;
      err -= s;
      if (err < 0) {
        err += d;
        ++src;
      }
    }
  } else {
    int err = s - 1;
    for (int j = 0; j < d; ++j) {
      cols[j] = src * bpp;
      do {
        ++src;
        err -= d;
      } while (err >= 0);
      err += s;
    }
  }
  // Counts the leading columns where a 4-byte read stays inside the source row. With 5 pixels of 3
  // bytes, offset 9 passes (13 <= 15) but offset 12 does not. Since offsets never decrease, one
  // count is enough.
  int wide = 0;
  while (wide < d && cols[wide] + 4 <= job.nSrcBytes) ++wide;
  job.pCols = cols;
  job.nWideCols = wide;
}

// Also serves equal heights, where each row moves on to the next source row. A source row is
// stretched once and its repeats are copied from the finished output: 2 to 5 rows means two calls
// of fn and three copies.
void StretchRowsUp(const RowJob& job, RowFn fn, const uint8_t* pSrc, ptrdiff_t nSrcStride,
                   int nSrcHeight, uint8_t* pDst, ptrdiff_t nDstStride, int nDstHeight) {
  const size_t rowBytes = static_cast<size_t>(job.nDstBytes);
  int err = nDstHeight - 1;
  ptrdiff_t src = 0;
  const uint8_t* prev = nullptr;
  for (int i = 0; i < nDstHeight; ++i) {
    uint8_t* row = pDst + i * nDstStride;
    if (prev) {
      job.pCopy(prev, row, rowBytes);
    } else {
      fn(job, pSrc + src, row);
      prev = row;
    }
    err -= nSrcHeight;
    if (err < 0) {
      err += nDstHeight;
      src += nSrcStride;
      // Clearing prev makes the next output row come from the new source row.
      prev = nullptr;
    }
  }
}

// Each output row has its own source row, so nothing can be copied. Rows are chosen with the same
// rounding as reduced columns: 5 to 2 takes rows 0 and 3.
void StretchRowsDown(const RowJob& job, RowFn fn, const uint8_t* pSrc, ptrdiff_t nSrcStride,
                     int nSrcHeight, uint8_t* pDst, ptrdiff_t nDstStride, int nDstHeight) {
  int err = nSrcHeight - 1;
  ptrdiff_t src = 0;
  for (int i = 0; i < nDstHeight; ++i) {
    fn(job, pSrc + src, pDst + i * nDstStride);
    do {
      src += nSrcStride;
      err -= nDstHeight;
    } while (err >= 0);
    err += nSrcHeight;
  }
}

// Starts from a cleared job, so no column table, blocks or factor survive from earlier use. The
// byte counts cover pixels only, without row padding.
void InitJob(Isa isa, int nBpp, int nSrcWidth, int nDstWidth, RowJob& job) {
  job = RowJob{};
  job.pCopy = isa >= Isa::Avx2 ? CopyBytesAvx2 : CopyBytesPortable;
  job.nBpp = nBpp;
  job.nSrcWidth = nSrcWidth;
  job.nDstWidth = nDstWidth;
  job.nSrcBytes = nSrcWidth * nBpp;
  job.nDstBytes = nDstWidth * nBpp;
}

// The pointers already stand on the first pixel of each rectangle. Widths are not here because the
// RowJob carries them.
struct Geometry {
  const uint8_t* pSrc;
  ptrdiff_t nSrcStride;
  int nSrcHeight;
  uint8_t* pDst;
  ptrdiff_t nDstStride;
  int nDstHeight;
};

void RunRows(const RowJob& job, const RowRoutine& row, const Geometry& g) {
  const int vClass = ClassifyStretch(g.nSrcHeight, g.nDstHeight);
  // Whole rows of equal bitmaps without fill bytes are one block of memory.
  if (row.kind == RowKind::Copy && vClass == 1 && g.nSrcStride == g.nDstStride &&
      g.nSrcStride == job.nDstBytes) {
    job.pCopy(g.pSrc, g.pDst, static_cast<size_t>(g.nSrcStride) * g.nDstHeight);
    return;
  }
  // Classes 1 to 4 are equal or enlarged heights and 5 to 7 reduced ones, so the numbering in
  // ClassifyStretch must keep this split.
  if (vClass <= 4)
    StretchRowsUp(job, row.fn, g.pSrc, g.nSrcStride, g.nSrcHeight, g.pDst, g.nDstStride,
                  g.nDstHeight);
  else
    StretchRowsDown(job, row.fn, g.pSrc, g.nSrcStride, g.nSrcHeight, g.pDst, g.nDstStride,
                    g.nDstHeight);
}

// Kept out of line so that the exact ratios do not pay for the tables' stack space.
__attribute__((noinline)) void RunRowsWithTables(Isa isa, int nBpp, int nSrcWidth, int nDstWidth,
                                                 const Geometry& g) {
  // The job keeps pointers into tables, so tables must live until RunRows returns.
  RowTables tables;
  RowJob job;
  const RowRoutine& row = ChooseRowRoutine(isa, nBpp, nSrcWidth, nDstWidth, tables, job);
  RunRows(job, row, g);
}

}  // namespace

const RowRoutine* RowRoutinesOf(Isa isa) {
  switch (isa) {
    case Isa::Sse2:
      return g_Sse2Rows;
    case Isa::Ssse3:
      return g_Ssse3Rows;
    case Isa::Avx2:
      return g_Avx2Rows;
    default:
      return g_PortableRows;
  }
}

// Groups output pixels into equal blocks, each made by shuffling one window of w source bytes.
// Needs the columns from BuildColumns. Each false return comes before the first write to job or
// tables, so the caller can go on to try another routine.
bool BuildBlocks(RowJob& job, RowTables& tables, int nWindowBytes, int nUnit, int nMinBlockBytes) {
  const int bpp = job.nBpp;
  const int dstBytes = job.nDstBytes;
  const int srcBytes = job.nSrcBytes;
  const int w = nWindowBytes;
  const int32_t* cols = job.pCols;
  if (!cols || dstBytes < w || srcBytes < w || (nUnit == 4 && bpp != 4)) return false;

  // The most pixels per block whose source pixels all fit one window.
  int k = w / bpp;
  int blocks = 0;
  // Tries the largest k first. blocks counts those whose full w bytes end inside the output row:
  // with w = 16, 3-byte pixels and k = 5, a 300-byte row gives 284 / 15 + 1 = 19.
  for (; k * bpp >= nMinBlockBytes; --k) {
    blocks = (dstBytes - w) / (k * bpp) + 1;
    bool fits = true;
    // Measures from a block's first source pixel to the end of its last. Reducing 3 to 2 with
    // 4-byte pixels and w = 16, four pixels come from columns 0, 2, 3, 5 and span 24 bytes; three
    // span 16 and fit.
    for (int b = 0; b < blocks && fits; ++b) fits = cols[b * k + k - 1] + bpp - cols[b * k] <= w;
    if (fits) break;
  }
  // The extra set of w control bytes is room for the final block.
  if (k < 1 || k * bpp < nMinBlockBytes ||
      (blocks + 1) * w > static_cast<int>(sizeof tables.controls))
    return false;
  const int blockBytes = k * bpp;

  auto srcByte = [&](int out) { return cols[out / bpp] + out % bpp; };
  auto fill = [&](int b, int first, int count) {
    const int lo = srcByte(first);
    // Near the end of the source row the window moves back so that w bytes can still be read. The
    // controls are relative to the window, so they absorb the shift.
    const int window = lo < srcBytes - w ? lo : srcBytes - w;
    tables.windows[b] = window;
    uint8_t* c = tables.controls + b * w;
    if (nUnit == 1) {
      // A control byte of 0x80 makes a byte shuffle write zero, which fills the bytes past the
      // block's own pixels.
      for (int t = 0; t < w; ++t)
        c[t] = static_cast<uint8_t>(t < count ? srcByte(first + t) - window : 0x80);
    } else {
      for (int e = 0; e < w / 4; ++e) {
        const int32_t index = 4 * e < count ? (srcByte(first + 4 * e) - window) / 4 : 0;
        std::memcpy(c + 4 * e, &index, 4);
      }
    }
  };
  for (int b = 0; b < blocks; ++b) fill(b, b * blockBytes, blockBytes);

  bool final = false;
  const int covered = blocks * blockBytes;
  // The leftover bytes get one more block flush with the row's end. It may overlap the previous
  // block and start inside a pixel: in the 300-byte case 285 bytes are covered and it starts at
  // 284. If its sources exceed one window, bFinalBlock stays false.
  if (covered < dstBytes) {
    const int first = dstBytes - w;
    if (srcByte(dstBytes - 1) + 1 - srcByte(first) <= w) {
      fill(blocks, first, w);
      final = true;
    }
  }

  job.pWindows = tables.windows;
  job.pControls = tables.controls;
  job.nBlocks = blocks;
  job.nBlockBytes = blockBytes;
  job.nWindowBytes = w;
  job.bFinalBlock = final;
  return true;
}

// Sets up job and picks a routine that needs no tables. Null, including a null from Find, sends
// the caller on to ChooseRowRoutine.
const RowRoutine* ChooseExactRowRoutine(Isa isa, int nBpp, int nSrcWidth, int nDstWidth,
                                        RowJob& job) {
  InitJob(isa, nBpp, nSrcWidth, nDstWidth, job);
  switch (ClassifyStretch(nSrcWidth, nDstWidth)) {
    case 1:
      return Find(isa, RowKind::Copy, nBpp);
    case 2:
      return Find(isa, RowKind::Double, nBpp);
    case 3:
      return Find(isa, RowKind::Quadruple, nBpp);
    case 6:
      return Find(isa, RowKind::Quarter, nBpp);
    case 7:
      return Find(isa, RowKind::Half, nBpp);
    case 5:
      // Other whole ratios step by a fixed number of pixels: 300 to 100 gives a factor of 3.
      // Ratios 2 and 4 were taken by the cases above.
      if (nSrcWidth % nDstWidth == 0) {
        job.nFactor = nSrcWidth / nDstWidth;
        return Find(isa, RowKind::Step, nBpp);
      }
      break;
    default:
      break;
  }
  // Rows over this limit go to the Enlarge and Reduce routines instead of the column tables.
  if (job.nDstBytes > kMaxTableRowBytes)
    return Find(isa, nDstWidth > nSrcWidth ? RowKind::Enlarge : RowKind::Reduce, nBpp);
  return nullptr;
}

// Columns must be built before any block routine is tried, as BuildBlocks reads them. The first
// level whose window suits the ratio wins. job may point into tables afterwards, so both must stay
// alive together.
const RowRoutine& ChooseRowRoutine(Isa isa, int nBpp, int nSrcWidth, int nDstWidth,
                                   RowTables& tables, RowJob& job) {
  if (const RowRoutine* exact = ChooseExactRowRoutine(isa, nBpp, nSrcWidth, nDstWidth, job))
    return *exact;

  BuildColumns(job, tables);
  for (int level = static_cast<int>(isa); level >= 0; --level) {
    for (const RowRoutine* r = RowRoutinesOf(static_cast<Isa>(level)); r->fn; ++r) {
      if (r->kind == RowKind::Blocks && (r->nBppMask & (1 << (nBpp - 1))) &&
          BuildBlocks(job, tables, r->nWindowBytes, r->nUnit, MinBlockBytes(nBpp, r->nUnit)))
        return *r;
    }
  }
  // The result is dereferenced unchecked, so a list at or below isa must offer Gather for each
  // pixel size.
  return *Find(isa, RowKind::Gather, nBpp);
}

void DibStretchAt(Isa isa, const DibHeader* pDstHeader, void* pDstBits, int nDstX, int nDstY,
                  int nDstWidth, int nDstHeight, const DibHeader* pSrcHeader, const void* pSrcBits,
                  int nSrcX, int nSrcY, int nSrcWidth, int nSrcHeight) {
  const int bits = pSrcHeader->biBitCount;
  // Both bitmaps must share one of these depths; otherwise the call returns with nothing drawn, as
  // it does for empty or negative sizes.
  if (pDstHeader->biBitCount != bits || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return;
  if (nSrcWidth < 1 || nSrcHeight < 1 || nDstWidth < 1 || nDstHeight < 1) return;

  const int bpp = bits / 8;
  const ptrdiff_t srcStride = StrideOf(*pSrcHeader);
  const ptrdiff_t dstStride = StrideOf(*pDstHeader);
  // Row nSrcY counts from the start of the buffer in memory order. Nothing is clipped, so the
  // caller must keep both rectangles inside their bitmaps.
  const uint8_t* src = static_cast<const uint8_t*>(pSrcBits) + nSrcY * srcStride +
                       static_cast<ptrdiff_t>(nSrcX) * bpp;
  uint8_t* dst =
      static_cast<uint8_t*>(pDstBits) + nDstY * dstStride + static_cast<ptrdiff_t>(nDstX) * bpp;

  const Geometry g{src, srcStride, nSrcHeight, dst, dstStride, nDstHeight};
  RowJob job;
  if (const RowRoutine* row = ChooseExactRowRoutine(isa, bpp, nSrcWidth, nDstWidth, job))
    RunRows(job, *row, g);
  else
    RunRowsWithTables(isa, bpp, nSrcWidth, nDstWidth, g);
}

}  // namespace corva::imaging

// Compares in 64 bits, since 4 * nDst can overflow an int. For example 100 to 200 is 2, 100 to 400
// is 3, 100 to 150 is 4, 150 to 100 is 5, 400 to 100 is 6 and 200 to 100 is 7.
int ClassifyStretch(int nSrc, int nDst) {
  const int64_t s = nSrc;
  const int64_t d = nDst;
  if (d == s) return 1;
  if (s > d) {
    if (s == 2 * d) return 7;
    if (s == 4 * d) return 6;
    return 5;
  }
  if (d == 2 * s) return 2;
  if (d == 4 * s) return 3;
  return 4;
}

void CopyDibRow(const void* pSrc, void* pDst, int nBytes) {
  using namespace corva::imaging;
  // A negative count would turn into a huge size_t, so only positive ones reach the copy.
  if (nBytes > 0)
    (ProcessorIsa() >= Isa::Avx2 ? CopyBytesAvx2 : CopyBytesPortable)(pSrc, pDst,
                                                                      static_cast<size_t>(nBytes));
}

void DibStretch(const DibHeader* pDstHeader, void* pDstBits, int nDstX, int nDstY, int nDstWidth,
                int nDstHeight, const DibHeader* pSrcHeader, const void* pSrcBits, int nSrcX,
                int nSrcY, int nSrcWidth, int nSrcHeight) {
  corva::imaging::DibStretchAt(corva::imaging::ProcessorIsa(), pDstHeader, pDstBits, nDstX, nDstY,
                               nDstWidth, nDstHeight, pSrcHeader, pSrcBits, nSrcX, nSrcY, nSrcWidth,
                               nSrcHeight);
}
