// Row routines of the stretch blitter and how one is chosen. Internal to imaging/ and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/dib_stretch.h"

namespace corva::imaging {

// Instruction set levels, each including the ones before it.
enum class Isa : int {
  Portable = 0,
  Sse2 = 1,
  Ssse3 = 2,
  Avx2 = 3,
};

constexpr int kIsaCount = 4;

const char* IsaName(Isa isa);

// The best level that this processor and its operating system support.
Isa ProcessorIsa();

// Destination rows up to this many bytes get precomputed column and shuffle tables; wider
// rows use routines that need none.
constexpr int kMaxTableRowBytes = 4096;
constexpr int kMaxBlocks = kMaxTableRowBytes / 4 + 2;

using CopyFn = void (*)(const void* pSrc, void* pDst, size_t nBytes);

void CopyBytesPortable(const void* pSrc, void* pDst, size_t nBytes);
void CopyBytesAvx2(const void* pSrc, void* pDst, size_t nBytes);

// Everything a row routine needs besides the two row pointers; built once per blit.
struct RowJob {
  CopyFn pCopy = nullptr;  // copies whole rows

  int nBpp = 0;       // bytes per pixel
  int nSrcWidth = 0;  // pixels of a source row
  int nDstWidth = 0;  // pixels of a destination row
  int nSrcBytes = 0;  // bytes of a source row inside the rectangle
  int nDstBytes = 0;  // bytes of a destination row inside the rectangle
  int nFactor = 0;    // whole ratio of the two widths, for the exact-ratio routines

  // Bytes from the source row of this call to the one the next call reads, or 0. The
  // halving and quartering routines ask for that row's lines as they go: a reduction that
  // skips rows leaves the processor nothing to predict the next row's lines by.
  ptrdiff_t nNextRow = 0;

  // Byte offset in the source row of each destination pixel's source pixel.
  const int32_t* pCols = nullptr;
  // Leading destination pixels that may move as a 4-byte unit (24 bits): their source
  // pixel is followed by at least one byte of the rectangle.
  int nWideCols = 0;

  // Shuffle blocks: block b writes nBlockBytes bytes at b * nBlockBytes from a window of
  // nWindowBytes source bytes at pWindows[b], arranged by the control bytes at
  // pControls + b * nWindowBytes. The routine stores whole windows; later blocks overwrite
  // what spills over. When bFinalBlock is set, block nBlocks ends exactly at the row end;
  // otherwise the pixels from nBlocks * nBlockBytes on are gathered through pCols.
  const int32_t* pWindows = nullptr;
  const uint8_t* pControls = nullptr;
  int nBlocks = 0;
  int nBlockBytes = 0;
  int nWindowBytes = 0;
  bool bFinalBlock = false;
};

using RowFn = void (*)(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst);

// Asks for the line of the next source row that lies nOffset bytes into it (see
// RowJob::nNextRow).
inline void FetchNextRow(const RowJob& job, const uint8_t* pSrc, int nOffset) {
  if (job.nNextRow) __builtin_prefetch(pSrc + job.nNextRow + nOffset);
}

// What a row routine does.
enum class RowKind : int {
  Copy,
  Double,
  Quadruple,
  Half,
  Quarter,
  Step,     // reduction by a whole factor other than 2 and 4
  Blocks,   // shuffle blocks through the tables
  Gather,   // pixel by pixel through the column table
  Enlarge,  // the plain enlarge rule, no tables
  Reduce,   // the plain reduce rule, no tables
};

struct RowRoutine {
  RowKind kind;
  int nBppMask;  // bit (bytes per pixel - 1) set for each depth served
  RowFn fn;
  const char* pszName;
  int nWindowBytes;  // shuffle blocks only: window size and unit moved
  int nUnit;
};

// The routines of each level; every table ends with an entry whose fn is null.
extern const RowRoutine g_PortableRows[];
extern const RowRoutine g_Sse2Rows[];
extern const RowRoutine g_Ssse3Rows[];
extern const RowRoutine g_Avx2Rows[];

const RowRoutine* RowRoutinesOf(Isa isa);

// Storage for the tables of one blit.
struct RowTables {
  alignas(32) uint8_t controls[kMaxBlocks * 16 + 32];
  int32_t windows[kMaxBlocks];
  int32_t cols[kMaxTableRowBytes];
};

// Chooses the routine for one blit and fills the job (and the tables it points into).
const RowRoutine& ChooseRowRoutine(Isa isa, int nBpp, int nSrcWidth, int nDstWidth,
                                   RowTables& tables, RowJob& job);
// The same for the ratios that need no tables; null for the others.
const RowRoutine* ChooseExactRowRoutine(Isa isa, int nBpp, int nSrcWidth, int nDstWidth,
                                        RowJob& job);

// Builds shuffle blocks over job.pCols with windows of nWindowBytes bytes, moving units of
// nUnit bytes (1: byte shuffle, 4: dword permute). Refuses when a block would carry fewer
// than nMinBlockBytes bytes.
bool BuildBlocks(RowJob& job, RowTables& tables, int nWindowBytes, int nUnit, int nMinBlockBytes);

// DibStretch with the routines limited to the given level.
void DibStretchAt(Isa isa, const DibHeader* pDstHeader, void* pDstBits, int nDstX, int nDstY,
                  int nDstWidth, int nDstHeight, const DibHeader* pSrcHeader, const void* pSrcBits,
                  int nSrcX, int nSrcY, int nSrcWidth, int nSrcHeight);

// Portable pieces the vector routines finish their rows with.
void GatherCols(const RowJob& job, const uint8_t* pSrc, uint8_t* pDst, int nFrom);

}  // namespace corva::imaging
