// Formats, sizes, strides, mirroring and picture bytes from the input. Every plane is an
// allocation of exactly its rows, so that the sanitizer sees any access beyond it; the result
// at every level the processor has must equal the per-pixel conversion.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/convert_rows.h"

namespace {

using corva::imaging::ConstPicture;
using corva::imaging::Isa;
using corva::imaging::Picture;
using corva::imaging::PixelFormat;

bool Is420(PixelFormat f) {
  return f == PixelFormat::kNv12 || f == PixelFormat::kI420 || f == PixelFormat::kYv12;
}

int Planes(PixelFormat f) { return f == PixelFormat::kNv12 ? 2 : Is420(f) ? 3 : 1; }

size_t RowBytes(PixelFormat f, int w, int p) {
  switch (f) {
    case PixelFormat::kRgb24:
      return 3u * w;
    case PixelFormat::kRgb32:
      return 4u * w;
    case PixelFormat::kYuy2:
    case PixelFormat::kUyvy:
      return 2u * w;
    case PixelFormat::kNv12:
      return static_cast<size_t>(w);
    default:
      return p == 0 ? static_cast<size_t>(w) : static_cast<size_t>(w / 2);
  }
}

struct Planes3 {
  std::vector<std::unique_ptr<uint8_t[]>> mem;
  std::vector<size_t> size;
  Picture pic;
};

// Picture of the given shape with each plane's padding and direction from the input; sizes
// the format cannot hold are still made (as far as they go) so that refusals are fuzzed too.
void Make(FuzzedDataProvider& in, PixelFormat f, int w, int h, Planes3& out) {
  out.pic.format = f;
  out.pic.width = w;
  out.pic.height = h;
  for (int p = 0; p < Planes(f); ++p) {
    const size_t row = RowBytes(f, w, p);
    const int rows = p > 0 ? h / 2 : h;
    const size_t stride = row + in.ConsumeIntegralInRange<size_t>(0, 5);
    const bool up = in.ConsumeBool();
    const size_t bytes = rows > 0 ? stride * (rows - 1) + row : 0;
    out.mem.emplace_back(new uint8_t[bytes ? bytes : 1]);
    out.size.push_back(bytes);
    uint8_t* b = out.mem.back().get();
    std::vector<uint8_t> fill = in.ConsumeBytes<uint8_t>(bytes);
    fill.resize(bytes, 0x5A);
    if (bytes) std::memcpy(b, fill.data(), bytes);
    out.pic.plane[p] = up && rows > 0 ? b + (rows - 1) * stride : b;
    out.pic.stride[p] = up ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto from = static_cast<PixelFormat>(in.ConsumeIntegralInRange(0, 6));
  const auto to = static_cast<PixelFormat>(in.ConsumeIntegralInRange(0, 6));
  const bool wide = in.ConsumeBool();
  const int maxWidth = wide ? 1200 : 70;
  const int sw = in.ConsumeIntegralInRange(0, maxWidth);
  const int dw = in.ConsumeIntegralInRange(0, maxWidth);
  const int sh = in.ConsumeIntegralInRange(0, 12);
  const int dh = in.ConsumeIntegralInRange(0, 12);
  const bool mirror = in.ConsumeBool();
  Planes3 src, want;
  Make(in, from, sw, sh, src);
  Make(in, to, dw, dh, want);

  std::vector<std::vector<uint8_t>> before;
  for (size_t p = 0; p < want.mem.size(); ++p)
    before.emplace_back(want.mem[p].get(), want.mem[p].get() + want.size[p]);
  const bool ok = corva::imaging::ConvertPictureReference(corva::imaging::AsConstPicture(src.pic),
                                                          want.pic, mirror);

  const int best = static_cast<int>(corva::imaging::ProcessorIsa());
  for (int level = 0; level <= best; ++level) {
    // Fresh destination planes of the same shape and starting bytes.
    Planes3 got;
    got.pic = want.pic;
    for (size_t p = 0; p < want.mem.size(); ++p) {
      got.mem.emplace_back(new uint8_t[want.size[p] ? want.size[p] : 1]);
      if (want.size[p]) std::memcpy(got.mem.back().get(), before[p].data(), want.size[p]);
      got.pic.plane[p] = got.mem.back().get() + (want.pic.plane[p] - want.mem[p].get());
    }
    if (corva::imaging::ConvertPictureAt(static_cast<Isa>(level),
                                         corva::imaging::AsConstPicture(src.pic), got.pic,
                                         mirror) != ok)
      std::abort();
    for (size_t p = 0; p < want.mem.size(); ++p) {
      if (want.size[p] && std::memcmp(got.mem[p].get(), want.mem[p].get(), want.size[p]) != 0)
        std::abort();
      if (!ok && want.size[p] && std::memcmp(got.mem[p].get(), before[p].data(), want.size[p]))
        std::abort();
    }
  }
  return 0;
}
