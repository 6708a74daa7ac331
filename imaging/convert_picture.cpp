// ConvertPicture: which row routines run for a pair of formats and sizes, and the loops over
// rows. Equal sizes run straight from the source rows into the destination rows; other sizes
// and mirroring first stretch each row with the stretch blitter's row routines.
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "imaging/convert_rows.h"
#include "imaging/picture_format.h"

namespace corva::imaging {
namespace {

// One row stretched from nSrc to nDst units of nBpp bytes, optionally reversed after.
class RowScaler {
 public:
  RowScaler(Isa isa, int nBpp, int nSrc, int nDst, bool bMirror)
      : m_nBpp(nBpp), m_nDst(nDst), m_bMirror(bMirror) {
    if (const RowRoutine* r = ChooseExactRowRoutine(isa, nBpp, nSrc, nDst, m_job)) {
      m_fn = r->fn;
    } else {
      m_pTables = std::make_unique<RowTables>();
      m_fn = ChooseRowRoutine(isa, nBpp, nSrc, nDst, *m_pTables, m_job).fn;
    }
  }
  RowScaler(const RowScaler&) = delete;
  RowScaler& operator=(const RowScaler&) = delete;

  // pNext is the source row of the next call, when known.
  void Run(const uint8_t* pSrc, uint8_t* pDst, const uint8_t* pNext = nullptr) {
    m_job.nNextRow = pNext ? pNext - pSrc : 0;
    m_fn(m_job, pSrc, pDst);
    if (m_bMirror) ReverseUnits(pDst, m_nDst, m_nBpp);
  }

 private:
  int m_nBpp;
  int m_nDst;
  bool m_bMirror;
  RowJob m_job;
  RowFn m_fn = nullptr;
  std::unique_ptr<RowTables> m_pTables;
};

struct SrcPlane {
  const uint8_t* p;
  ptrdiff_t s;
  const uint8_t* Row(int y) const { return p + y * s; }
};

struct DstPlane {
  uint8_t* p;
  ptrdiff_t s;
  uint8_t* Row(int y) const { return p + y * s; }
};

SrcPlane SrcPlaneOf(const ConstPicture& pic, int n) { return {pic.plane[n], pic.stride[n]}; }
DstPlane DstPlaneOf(const Picture& pic, int n) { return {pic.plane[n], pic.stride[n]}; }

YuvLayout LayoutOf(PixelFormat f) {
  switch (f) {
    case PixelFormat::kNv12:
      return kSemiPlanar;
    case PixelFormat::kYuy2:
      return kPackedYuy2;
    case PixelFormat::kUyvy:
      return kPackedUyvy;
    default:
      return kPlanar;
  }
}

int BppOf(PixelFormat f) { return f == PixelFormat::kRgb24 ? 3 : 4; }

// Copies the rows of a plane, in one piece when neither has gaps between rows.
void CopyPlane(const ConvertKernels& k, const uint8_t* pSrc, ptrdiff_t nSrcStride, uint8_t* pDst,
               ptrdiff_t nDstStride, size_t nRowBytes, int nRows) {
  if (nSrcStride == nDstStride && nSrcStride == static_cast<ptrdiff_t>(nRowBytes)) {
    k.copy(pSrc, pDst, nRowBytes * static_cast<size_t>(nRows));
    return;
  }
  for (int y = 0; y < nRows; ++y) k.copy(pSrc + y * nSrcStride, pDst + y * nDstStride, nRowBytes);
}

// When both planes are gapless and run the same way, points both at their lowest row in
// memory so that all rows can go as one.
bool Flatten(const uint8_t*& pSrc, ptrdiff_t nSrcStride, size_t nSrcRow, uint8_t*& pDst,
             ptrdiff_t nDstStride, size_t nDstRow, int nRows) {
  const ptrdiff_t sr = static_cast<ptrdiff_t>(nSrcRow), dr = static_cast<ptrdiff_t>(nDstRow);
  const bool down = nSrcStride == sr && nDstStride == dr;
  const bool up = nSrcStride == -sr && nDstStride == -dr;
  if (!down && !up) return false;
  if (up) {
    pSrc += (nRows - 1) * nSrcStride;
    pDst += (nRows - 1) * nDstStride;
  }
  return true;
}

// The largest packed picture that is made two rows at a time (see YuvToYuv::RunDirect).
constexpr size_t kPairedPackBytes = 256 * 1024;

// The most units a row routine is given at once: they count bytes in int.
constexpr int64_t kMaxRun = INT32_MAX / 8;

// Scratch rows of one call. A path that needs them allocates them before it writes anything,
// so that running out of memory leaves the destination untouched.
class Scratch {
 public:
  explicit Scratch(size_t nRowBytes) : m_nRow((nRowBytes + 63) & ~size_t{63}) {}
  void Allocate() {
    if (!m_pBytes) m_pBytes.reset(new uint8_t[m_nRow * kRows]);
  }
  uint8_t* Row(int n) {
    Allocate();
    return m_pBytes.get() + m_nRow * n;
  }
  static constexpr int kRows = 8;

 private:
  size_t m_nRow;
  std::unique_ptr<uint8_t[]> m_pBytes;
};

// Converts RGB rows between the two depths (or sets X) as the destination wants.
void RgbToRgb(const ConvertKernels& k, PixelFormat from, PixelFormat to, const uint8_t* s,
              uint8_t* d, int n) {
  if (from == PixelFormat::kRgb24 && to == PixelFormat::kRgb24)
    k.copy(s, d, static_cast<size_t>(n) * 3);
  else if (from == PixelFormat::kRgb24)
    k.rgb24ToRgb32(s, d, n);
  else if (to == PixelFormat::kRgb24)
    k.rgb32ToRgb24(s, d, n);
  else
    k.rgb32ToRgb32(s, d, n);
}

// RGB into RGB.
void RgbToRgbPicture(Isa isa, const ConvertKernels& k, const ConstPicture& src, const Picture& dst,
                     bool bMirror) {
  const int dbpp = BppOf(dst.format);
  const bool direct = src.width == dst.width && !bMirror;
  const DstPlane out = DstPlaneOf(dst, 0);
  const SrcPlane in = SrcPlaneOf(src, 0);
  const size_t rowBytes = static_cast<size_t>(dst.width) * dbpp;

  // The routines count bytes in int.
  if (direct && src.height == dst.height && int64_t{dst.width} * dst.height <= kMaxRun) {
    const uint8_t* s = in.p;
    uint8_t* d = out.p;
    const size_t srcRow = static_cast<size_t>(src.width) * BppOf(src.format);
    if (Flatten(s, in.s, srcRow, d, out.s, rowBytes, dst.height)) {
      RgbToRgb(k, src.format, dst.format, s, d, dst.width * dst.height);
      return;
    }
  }
  Scratch scratch(static_cast<size_t>(dst.width) * 4);
  std::unique_ptr<RowScaler> scaler;
  if (!direct) {
    scaler = std::make_unique<RowScaler>(isa, BppOf(src.format), src.width, dst.width, bMirror);
    scratch.Allocate();
  }
  int prev = -1;
  for (int y = 0; y < dst.height; ++y) {
    const int sy = MapAxis(src.height, dst.height, y);
    uint8_t* d = out.Row(y);
    if (sy == prev) {
      k.copy(out.Row(y - 1), d, rowBytes);
      continue;
    }
    prev = sy;
    const uint8_t* s = in.Row(sy);
    if (!direct) {
      // Stretched before the depth changes.
      uint8_t* t = src.format == dst.format ? d : scratch.Row(0);
      scaler->Run(s, t, in.Row(y + 1 < dst.height ? MapAxis(src.height, dst.height, y + 1) : sy));
      s = t;
    }
    if (s != d || dst.format == PixelFormat::kRgb32)
      RgbToRgb(k, src.format, dst.format, s, d, dst.width);
  }
}

// YUV into RGB: the source rows are stretched plane by plane to the destination's width
// first (chroma to half of it, rounded up), then converted.
void YuvToRgbPicture(Isa isa, const ConvertKernels& k, const ConstPicture& src, const Picture& dst,
                     bool bMirror) {
  const int dbpp = BppOf(dst.format);
  const int w = dst.width;
  const int cw = (w + 1) / 2;
  const bool stretch = src.width != w;
  const YuvLayout layout = LayoutOf(src.format);
  const bool packed = layout == kPackedYuy2 || layout == kPackedUyvy;
  const bool src420 = Is420(src.format);
  const int srcChromaRows = src420 ? src.height / 2 : src.height;
  const int dstChromaRows = src420 ? (dst.height + 1) / 2 : dst.height;
  // Rows are made at an even width; an odd last pixel is dropped when stored.
  const int ew = 2 * cw;
  const bool viaScratch = bMirror || ew != w;
  const size_t rowBytes = static_cast<size_t>(w) * dbpp;

  const int widest = src.width > ew ? src.width : ew;
  Scratch scratch(static_cast<size_t>(widest) * 4);
  std::unique_ptr<RowScaler> luma, chroma;
  if (stretch) {
    luma = std::make_unique<RowScaler>(isa, 1, src.width, w, false);
    chroma = std::make_unique<RowScaler>(isa, layout == kPlanar ? 1 : 2, src.width / 2, cw, false);
  }
  // The stretched rows: luma, then planar U and V or one UV row.
  const bool needScratch = stretch || viaScratch;
  uint8_t* ty = needScratch ? scratch.Row(0) : nullptr;
  uint8_t* tc1 = needScratch ? scratch.Row(1) : nullptr;
  uint8_t* tc2 = needScratch ? scratch.Row(2) : nullptr;
  uint8_t* tUnpacked = needScratch ? scratch.Row(3) : nullptr;
  uint8_t* tOut = needScratch ? scratch.Row(4) : nullptr;
  const YuvLayout rowLayout = !stretch ? layout : layout == kPlanar ? kPlanar : kSemiPlanar;
  const YuvToRgbFn toRgb = (dbpp == 3 ? k.yuvToRgb24 : k.yuvToRgb32)[rowLayout];
  const UnpackFn unpack =
      packed ? (layout == kPackedYuy2 ? k.unpackYuy2 : k.unpackUyvy)[1] : nullptr;

  int prevY = -1, prevC = -1, stretchedC = -1;
  for (int y = 0; y < dst.height; ++y) {
    const int sy = MapAxis(src.height, dst.height, y);
    const int sc = MapAxis(srcChromaRows, dstChromaRows, src420 ? y / 2 : y);
    // The rows the next stretched rows come from.
    const int nextY = y + 1 < dst.height ? MapAxis(src.height, dst.height, y + 1) : sy;
    const int nextC =
        src420 ? (y / 2 + 1 < dstChromaRows ? MapAxis(srcChromaRows, dstChromaRows, y / 2 + 1) : sc)
               : nextY;
    uint8_t* d = DstPlaneOf(dst, 0).Row(y);
    if (sy == prevY && sc == prevC) {
      k.copy(d - dst.stride[0], d, rowBytes);
      continue;
    }
    prevY = sy;
    prevC = sc;
    const uint8_t* p0 = src.plane[0] + sy * src.stride[0];
    const uint8_t* p1 = nullptr;
    const uint8_t* p2 = nullptr;
    if (!packed) p1 = src.plane[1] + sc * src.stride[1];
    if (layout == kPlanar) p2 = src.plane[2] + sc * src.stride[2];
    if (stretch) {
      if (packed) {
        // Packed chroma rows are the picture's rows: sc is sy.
        unpack(p0, tUnpacked, tc2, nullptr, src.width);
        luma->Run(tUnpacked, ty);
        chroma->Run(tc2, tc1);
      } else {
        luma->Run(p0, ty, src.plane[0] + nextY * src.stride[0]);
        // From 4:2:0 a chroma row serves two rows in a row.
        if (sc != stretchedC) {
          chroma->Run(p1, tc1, src.plane[1] + nextC * src.stride[1]);
          if (layout == kPlanar) chroma->Run(p2, tc2, src.plane[2] + nextC * src.stride[2]);
          stretchedC = sc;
        }
      }
      if (ew != w) ty[w] = ty[w - 1];
      p0 = ty;
      p1 = tc1;
      p2 = layout == kPlanar ? tc2 : nullptr;
    }
    uint8_t* t = viaScratch ? tOut : d;
    toRgb(p0, p1, p2, t, ew);
    if (viaScratch) {
      k.copy(t, d, rowBytes);
      if (bMirror) ReverseUnits(d, w, dbpp);
    }
  }
}

// RGB into YUV.
void RgbToYuv(Isa isa, const ConvertKernels& k, const ConstPicture& src, const Picture& dst,
              bool bMirror) {
  const int sbpp = BppOf(src.format);
  const bool direct = src.width == dst.width && !bMirror;
  Scratch scratch(static_cast<size_t>(dst.width) * 4);
  std::unique_ptr<RowScaler> scaler;
  if (!direct) {
    scaler = std::make_unique<RowScaler>(isa, sbpp, src.width, dst.width, bMirror);
    scratch.Allocate();
  }
  const RgbToYFn toY = sbpp == 3 ? k.rgb24ToY : k.rgb32ToY;
  const RgbToUvFn* toUv = sbpp == 3 ? k.rgb24ToUv : k.rgb32ToUv;
  const SrcPlane in = SrcPlaneOf(src, 0);
  const int w = dst.width;

  // Source row sy at the destination's width, in scratch row n when it must be stretched;
  // nextSy is the row asked for next.
  auto row = [&](int sy, int n, int nextSy) -> const uint8_t* {
    if (direct) return in.Row(sy);
    uint8_t* t = scratch.Row(n);
    scaler->Run(in.Row(sy), t, in.Row(nextSy));
    return t;
  };
  auto mapRow = [&](int y) { return MapAxis(src.height, dst.height, y < dst.height ? y : y - 1); };

  if (IsPacked422(dst.format)) {
    const RgbToPackedFn toPacked =
        (sbpp == 3 ? k.rgb24ToPacked : k.rgb32ToPacked)[dst.format == PixelFormat::kYuy2 ? 0 : 1];
    const DstPlane out = DstPlaneOf(dst, 0);
    int prev = -1;
    for (int y = 0; y < dst.height; ++y) {
      const int sy = MapAxis(src.height, dst.height, y);
      if (sy == prev) {
        k.copy(out.Row(y - 1), out.Row(y), static_cast<size_t>(w) * 2);
        continue;
      }
      prev = sy;
      toPacked(row(sy, 0, mapRow(y + 1)), out.Row(y), w);
    }
    return;
  }

  const DstPlane py = DstPlaneOf(dst, 0);
  const bool semi = dst.format == PixelFormat::kNv12;
  const DstPlane pu = DstPlaneOf(dst, 1), pv = DstPlaneOf(dst, 2);
  const RgbTo420Fn to420 = (sbpp == 3 ? k.rgb24To420 : k.rgb32To420)[semi ? 1 : 0];
  for (int cy = 0; cy < dst.height / 2; ++cy) {
    const int sy0 = mapRow(2 * cy);
    const int sy1 = mapRow(2 * cy + 1);
    const uint8_t* r0 = row(sy0, 0, sy1 == sy0 ? mapRow(2 * cy + 2) : sy1);
    const uint8_t* r1 = sy1 == sy0 ? r0 : row(sy1, 1, mapRow(2 * cy + 2));
    uint8_t* c1 = pu.Row(cy);
    uint8_t* c2 = semi ? nullptr : pv.Row(cy);
    if (to420) {
      to420(r0, r1, py.Row(2 * cy), py.Row(2 * cy + 1), c1, c2, w);
    } else {
      toY(r0, py.Row(2 * cy), w);
      toY(r1, py.Row(2 * cy + 1), w);
      toUv[semi ? 1 : 0](r0, r1, c1, c2, w);
    }
  }
}

// YUV into YUV: luma and chroma planes each mapped on their own.
class YuvToYuv {
 public:
  YuvToYuv(Isa isa, const ConvertKernels& k, const ConstPicture& src, const Picture& dst,
           bool bMirror)
      : m_k(k),
        m_src(src),
        m_dst(dst),
        m_srcLayout(LayoutOf(src.format)),
        m_bDirect(src.width == dst.width && !bMirror),
        m_scratch(static_cast<size_t>(src.width > dst.width ? src.width : dst.width) * 2) {
    if (!m_bDirect) {
      m_pLuma = std::make_unique<RowScaler>(isa, 1, src.width, dst.width, bMirror);
      const bool planar = m_srcLayout == kPlanar;
      m_pChroma =
          std::make_unique<RowScaler>(isa, planar ? 1 : 2, src.width / 2, dst.width / 2, bMirror);
    }
  }

  void Run() {
    const PixelFormat df = m_dst.format;
    const int srcChromaRows = Is420(m_src.format) ? m_src.height / 2 : m_src.height;
    if (m_bDirect && m_src.height == m_dst.height) {
      RunDirect();
      return;
    }
    m_scratch.Allocate();
    if (IsPacked422(df)) {
      const bool yuy2 = df == PixelFormat::kYuy2;
      for (int y = 0; y < m_dst.height; ++y) {
        const int next = y + 1 < m_dst.height ? y + 1 : y;
        const uint8_t* luma = Luma(MapAxis(m_src.height, m_dst.height, y), m_scratch.Row(0),
                                   MapAxis(m_src.height, m_dst.height, next));
        Chroma c = ChromaRow(MapAxis(srcChromaRows, m_dst.height, y), nullptr, nullptr,
                             MapAxis(srcChromaRows, m_dst.height, next));
        const PackFn pack = (yuy2 ? m_k.packYuy2 : m_k.packUyvy)[c.bSemi ? 1 : 0];
        pack(luma, c.p1, c.p2, m_dst.plane[0] + y * m_dst.stride[0], m_dst.width);
      }
      return;
    }

    const size_t w = static_cast<size_t>(m_dst.width);
    const DstPlane py = DstPlaneOf(m_dst, 0);
    for (int y = 0; y < m_dst.height; ++y) {
      uint8_t* d = py.Row(y);
      const int next = y + 1 < m_dst.height ? y + 1 : y;
      const uint8_t* luma = Luma(MapAxis(m_src.height, m_dst.height, y), d,
                                 MapAxis(m_src.height, m_dst.height, next));
      if (luma != d) m_k.copy(luma, d, w);
    }
    const bool semi = df == PixelFormat::kNv12;
    const DstPlane p1 = DstPlaneOf(m_dst, 1), p2 = DstPlaneOf(m_dst, 2);
    const int dstChromaRows = m_dst.height / 2;
    for (int cy = 0; cy < dstChromaRows; ++cy) {
      uint8_t* d1 = p1.Row(cy);
      uint8_t* d2 = semi ? nullptr : p2.Row(cy);
      const int next = cy + 1 < dstChromaRows ? cy + 1 : cy;
      const Chroma c = ChromaRow(MapAxis(srcChromaRows, dstChromaRows, cy), d1, d2,
                                 MapAxis(srcChromaRows, dstChromaRows, next));
      if (c.p1 == d1) continue;
      if (semi) {
        if (c.bSemi)
          m_k.copy(c.p1, d1, w);
        else
          m_k.mergeUv(c.p1, c.p2, d1, m_dst.width / 2);
      } else if (c.bSemi) {
        m_k.splitUv(c.p1, d1, d2, m_dst.width / 2);
      } else {
        m_k.copy(c.p1, d1, w / 2);
        m_k.copy(c.p2, d2, w / 2);
      }
    }
  }

 private:
  // Equal sizes, where whole planes are copied or each source row is read once.
  void RunDirect() {
    const PixelFormat sf = m_src.format, df = m_dst.format;
    const int w = m_dst.width, h = m_dst.height;
    const size_t uw = static_cast<size_t>(w);
    if (IsPacked422(sf) && IsPacked422(df)) {
      if (sf == df) {
        CopyPlane(m_k, m_src.plane[0], m_src.stride[0], m_dst.plane[0], m_dst.stride[0], 2 * uw, h);
      } else if (Gapless(m_src, 0, 2 * uw) && Gapless(m_dst, 0, 2 * uw) &&
                 w * int64_t{h} <= kMaxRun) {
        m_k.swap422(m_src.plane[0], m_dst.plane[0], w * h);
      } else {
        for (int y = 0; y < h; ++y) m_k.swap422(SrcRow(0, y), DstRow(0, y), w);
      }
      return;
    }
    if (IsPacked422(df)) {
      // From 4:2:0: each chroma row serves two rows.
      const bool srcSemi = sf == PixelFormat::kNv12;
      const bool yuy2 = df == PixelFormat::kYuy2;
      const PackFn pack = (yuy2 ? m_k.packYuy2 : m_k.packUyvy)[srcSemi ? 1 : 0];
      // Two rows at a time share the chroma work, but read and write twice the streams at
      // once: that pays only while the picture stays in the processor's own cache.
      const PackPairFn pair = uw * 2 * h <= kPairedPackBytes
                                  ? (yuy2 ? m_k.packPairYuy2 : m_k.packPairUyvy)[srcSemi ? 1 : 0]
                                  : nullptr;
      for (int cy = 0; cy < h / 2; ++cy) {
        const uint8_t* c1 = SrcRow(1, cy);
        const uint8_t* c2 = srcSemi ? nullptr : SrcRow(2, cy);
        if (pair) {
          pair(SrcRow(0, 2 * cy), SrcRow(0, 2 * cy + 1), c1, c2, DstRow(0, 2 * cy),
               DstRow(0, 2 * cy + 1), w);
        } else {
          pack(SrcRow(0, 2 * cy), c1, c2, DstRow(0, 2 * cy), w);
          pack(SrcRow(0, 2 * cy + 1), c1, c2, DstRow(0, 2 * cy + 1), w);
        }
      }
      return;
    }
    const bool semi = df == PixelFormat::kNv12;
    if (IsPacked422(sf)) {
      // The upper row of each pair gives the chroma.
      const UnpackFn withChroma = Unpacker(semi);
      const UnpackFn lumaOnly = Unpacker(false);
      for (int cy = 0; cy < h / 2; ++cy) {
        withChroma(SrcRow(0, 2 * cy), DstRow(0, 2 * cy), DstRow(1, cy),
                   semi ? nullptr : DstRow(2, cy), w);
        lumaOnly(SrcRow(0, 2 * cy + 1), DstRow(0, 2 * cy + 1), nullptr, nullptr, w);
      }
      return;
    }
    if (sf == df && CopyWhole()) return;
    CopyPlane(m_k, m_src.plane[0], m_src.stride[0], m_dst.plane[0], m_dst.stride[0], uw, h);
    const bool srcSemi = sf == PixelFormat::kNv12;
    if (srcSemi == semi) {
      for (int p = 1; p < (semi ? 2 : 3); ++p)
        CopyPlane(m_k, m_src.plane[p], m_src.stride[p], m_dst.plane[p], m_dst.stride[p],
                  semi ? uw : uw / 2, h / 2);
    } else {
      // Gapless planes are one long row.
      const bool one = Gapless(m_src, 1, semi ? uw / 2 : uw) &&
                       Gapless(m_dst, 1, semi ? uw : uw / 2) && Gapless(m_src, 2, uw / 2) &&
                       Gapless(m_dst, 2, uw / 2);
      const int n = one ? w / 2 * (h / 2) : w / 2;
      for (int cy = 0; cy < (one ? 1 : h / 2); ++cy) {
        if (semi)
          m_k.mergeUv(SrcRow(1, cy), SrcRow(2, cy), DstRow(1, cy), n);
        else
          m_k.splitUv(SrcRow(1, cy), DstRow(1, cy), DstRow(2, cy), n);
      }
    }
  }

  // A picture whose planes lie one after another without gaps, in source and destination
  // alike (as a sample buffer holds them), goes in one copy. Answers whether it went.
  bool CopyWhole() const {
    const PixelFormat f = m_src.format;
    const int planes = PlaneCount(f);
    int order[3] = {0, 1, 2};
    for (int n = 1; n < planes; ++n)
      for (int m = n; m > 0 && m_src.plane[order[m]] < m_src.plane[order[m - 1]]; --m)
        std::swap(order[m], order[m - 1]);
    const uint8_t* next = m_src.plane[order[0]];
    for (int n = 0; n < planes; ++n) {
      const int p = order[n];
      const size_t row = static_cast<size_t>(PlaneRowBytes(f, m_src.width, p));
      if (m_src.plane[p] != next || !Gapless(m_src, p, row) || !Gapless(m_dst, p, row) ||
          m_dst.plane[p] - m_dst.plane[order[0]] != m_src.plane[p] - m_src.plane[order[0]])
        return false;
      next += row * static_cast<size_t>(PlaneRows(f, m_src.height, p));
    }
    m_k.copy(m_src.plane[order[0]], m_dst.plane[order[0]],
             static_cast<size_t>(next - m_src.plane[order[0]]));
    return true;
  }

  // Whether plane p runs down without gaps between rows of nRowBytes (semi-planar pictures
  // have no third plane; it counts as gapless).
  template <typename PictureT>
  static bool Gapless(const PictureT& pic, int p, size_t nRowBytes) {
    if (p >= PlaneCount(pic.format)) return true;
    return pic.stride[p] == static_cast<ptrdiff_t>(nRowBytes);
  }

  uint8_t* DstRow(int plane, int y) const { return m_dst.plane[plane] + y * m_dst.stride[plane]; }

  struct Chroma {
    const uint8_t* p1;  // U, or interleaved UV when bSemi
    const uint8_t* p2;  // V
    bool bSemi;
  };

  const uint8_t* SrcRow(int plane, int y) const {
    return m_src.plane[plane] + y * m_src.stride[plane];
  }

  UnpackFn Unpacker(bool bSemi) const {
    return (m_srcLayout == kPackedYuy2 ? m_k.unpackYuy2 : m_k.unpackUyvy)[bSemi ? 1 : 0];
  }

  // Source luma row sy at the destination's width; written into pWant when it must be made.
  // nextSy is the row the next call takes.
  const uint8_t* Luma(int sy, uint8_t* pWant, int nextSy) {
    const uint8_t* s = SrcRow(0, sy);
    const uint8_t* next = nullptr;
    if (m_srcLayout == kPackedYuy2 || m_srcLayout == kPackedUyvy) {
      uint8_t* t = m_bDirect ? pWant : m_scratch.Row(1);
      Unpacker(false)(s, t, nullptr, nullptr, m_src.width);
      if (m_bDirect) return t;
      s = t;
    } else if (m_bDirect) {
      return s;
    } else {
      next = SrcRow(0, nextSy);
    }
    m_pLuma->Run(s, pWant, next);
    return pWant;
  }

  // Source chroma row sc at the destination's chroma width, as planar U and V rows or one UV
  // row; made into pWant1 / pWant2 when given and the layouts agree (pWant2 null: semi-planar).
  // nextSc is the row the next call takes.
  Chroma ChromaRow(int sc, uint8_t* pWant1, uint8_t* pWant2, int nextSc) {
    if (m_srcLayout == kPlanar) {
      const uint8_t* u = SrcRow(1, sc);
      const uint8_t* v = SrcRow(2, sc);
      if (m_bDirect) return {u, v, false};
      uint8_t* tu = pWant1 && pWant2 ? pWant1 : m_scratch.Row(2);
      uint8_t* tv = pWant1 && pWant2 ? pWant2 : m_scratch.Row(3);
      m_pChroma->Run(u, tu, SrcRow(1, nextSc));
      m_pChroma->Run(v, tv, SrcRow(2, nextSc));
      return {tu, tv, false};
    }
    const bool wantSemi = pWant1 && !pWant2;
    const uint8_t* uv;
    const uint8_t* next = nullptr;
    if (m_srcLayout == kSemiPlanar) {
      uv = SrcRow(1, sc);
      if (m_bDirect) return {uv, nullptr, true};
      next = SrcRow(1, nextSc);
    } else {
      // Packed: chroma rows are the picture's rows.
      uint8_t* t = m_bDirect && wantSemi ? pWant1 : m_scratch.Row(4);
      if (m_bDirect && pWant1 && pWant2) {
        Unpacker(false)(SrcRow(0, sc), m_scratch.Row(5), pWant1, pWant2, m_src.width);
        return {pWant1, pWant2, false};
      }
      Unpacker(true)(SrcRow(0, sc), m_scratch.Row(5), t, nullptr, m_src.width);
      if (m_bDirect) return {t, nullptr, true};
      uv = t;
    }
    uint8_t* t = wantSemi ? pWant1 : m_scratch.Row(6);
    m_pChroma->Run(uv, t, next);
    return {t, nullptr, true};
  }

  const ConvertKernels& m_k;
  const ConstPicture& m_src;
  const Picture& m_dst;
  YuvLayout m_srcLayout;
  bool m_bDirect;
  Scratch m_scratch;
  std::unique_ptr<RowScaler> m_pLuma;
  std::unique_ptr<RowScaler> m_pChroma;
};

}  // namespace

const ConvertKernels& ConvertKernelsAt(Isa isa) {
  static const struct Levels {
    ConvertKernels k[kIsaCount];
    Levels() {
      SetPortableConvertKernels(k[0]);
      k[1] = k[0];
      k[2] = k[1];
      SetSsse3ConvertKernels(k[2]);
      k[3] = k[2];
      SetAvx2ConvertKernels(k[3]);
    }
  } s_levels;
  const int level = static_cast<int>(isa);
  return s_levels.k[level < 0 ? 0 : level >= kIsaCount ? kIsaCount - 1 : level];
}

bool ConvertPictureAt(Isa isa, const ConstPicture& src, const Picture& dst, bool bMirror) {
  if (!IsUsablePicture(src) || !IsUsablePicture(dst)) return false;
  const ConvertKernels& k = ConvertKernelsAt(isa);
  try {
    if (IsRgb(dst.format) && IsRgb(src.format))
      RgbToRgbPicture(isa, k, src, dst, bMirror);
    else if (IsRgb(dst.format))
      YuvToRgbPicture(isa, k, src, dst, bMirror);
    else if (IsRgb(src.format))
      RgbToYuv(isa, k, src, dst, bMirror);
    else
      YuvToYuv(isa, k, src, dst, bMirror).Run();
  } catch (const std::bad_alloc&) {
    // Only the set-up allocates: nothing has been written.
    return false;
  }
  return true;
}

}  // namespace corva::imaging
