// Sizes, offsets and depths inside the blitter's preconditions. Each buffer ends where its
// rectangle does, so that the sanitizer sees any access beyond it; every destination byte is
// compared with the plain rules at every level the processor has.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/stretch_rows.h"
#include "stretch_reference.h"

namespace {

using corva::imaging::Isa;

struct Bitmap {
  int nWidth;  // biWidth
  int nX, nY;  // rectangle origin
  int nStride;
  std::vector<uint8_t> bytes;
};

Bitmap MakeBitmap(FuzzedDataProvider& in, int nBits, int nWidth, int nHeight) {
  Bitmap b;
  b.nX = in.ConsumeIntegralInRange(0, 9);
  b.nY = in.ConsumeIntegralInRange(0, 3);
  b.nWidth = b.nX + nWidth + in.ConsumeIntegralInRange(0, 9);
  b.nStride = static_cast<int>(stretch_reference::StrideOf(b.nWidth, nBits));
  const size_t end = static_cast<size_t>(b.nY + nHeight - 1) * b.nStride +
                     static_cast<size_t>(b.nX + nWidth) * (nBits / 8);
  b.bytes.resize(end);
  return b;
}

void Fill(std::vector<uint8_t>& bytes, uint32_t seed) {
  for (uint8_t& v : bytes) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(seed >> 24);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int bits = 8 * in.ConsumeIntegralInRange(1, 4);
  const bool wide = in.ConsumeBool();
  const int maxWidth = wide ? 1500 : 80;
  const int sw = in.ConsumeIntegralInRange(1, maxWidth);
  const int dw = in.ConsumeIntegralInRange(1, maxWidth);
  const int sh = in.ConsumeIntegralInRange(1, 24);
  const int dh = in.ConsumeIntegralInRange(1, 24);
  Bitmap src = MakeBitmap(in, bits, sw, sh);
  Bitmap dst = MakeBitmap(in, bits, dw, dh);
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  Fill(src.bytes, seed);
  Fill(dst.bytes, ~seed);

  std::vector<uint8_t> expected = dst.bytes;
  stretch_reference::Stretch(bits, expected.data(), dst.nWidth, dst.nX, dst.nY, dw, dh,
                             src.bytes.data(), src.nWidth, src.nX, src.nY, sw, sh);

  const DibHeader srcHeader{src.nWidth, static_cast<uint16_t>(bits)};
  const DibHeader dstHeader{dst.nWidth, static_cast<uint16_t>(bits)};
  const int best = static_cast<int>(corva::imaging::ProcessorIsa());
  for (int level = 0; level <= best; ++level) {
    std::vector<uint8_t> out = dst.bytes;
    // A fresh allocation of the exact size, so that the end of the rectangle is the end
    // of the buffer.
    uint8_t* p = new uint8_t[out.size()];
    std::memcpy(p, out.data(), out.size());
    corva::imaging::DibStretchAt(static_cast<Isa>(level), &dstHeader, p, dst.nX, dst.nY, dw, dh,
                                 &srcHeader, src.bytes.data(), src.nX, src.nY, sw, sh);
    const bool same = std::memcmp(p, expected.data(), out.size()) == 0;
    delete[] p;
    if (!same) std::abort();
  }
  return 0;
}
