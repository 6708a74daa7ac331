/*
 * Finds a picture size from a few header bytes. PeekFilmSize looks at the first 12 bytes and hands
 * the file to Avi, which reads one fixed block, or to Mp4, which descends through nested boxes
 * with Boxes. Both offer what they find to Size::Take, which keeps the largest. File::Read fails
 * as a whole when a range leaves the file, so a short file yields no partial data.
 */
#include "player/film_size.h"

#include <cstring>

namespace {

class File {
 public:
  explicit File(const char* path)
      : m_h(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    LARGE_INTEGER size = {};
    // A file that cannot be opened or measured keeps size 0, which makes the reads of it fail.
    if (m_h != INVALID_HANDLE_VALUE && GetFileSizeEx(m_h, &size)) m_size = size.QuadPart;
  }
  ~File() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  LONGLONG Size() const { return m_size; }
  bool Read(LONGLONG at, void* p, DWORD n) const {
    if (m_h == INVALID_HANDLE_VALUE || at < 0 || at + n > m_size) return false;
    LARGE_INTEGER pos;
    pos.QuadPart = at;
    DWORD got = 0;
    return SetFilePointerEx(m_h, pos, nullptr, FILE_BEGIN) && ReadFile(m_h, p, n, &got, nullptr) &&
           got == n;
  }

 private:
  HANDLE m_h;
  LONGLONG m_size = 0;
};

DWORD Be32(const BYTE* p) {
  // The casts come before the shifts, because a byte of 0x80 or more shifted by 24 does not fit in
  // an int.
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 |
         static_cast<DWORD>(p[2]) << 8 | p[3];
}
DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[3]) << 24 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[1]) << 8 | p[0];
}

struct Size {
  LONG w = 0, h = 0;
  // Areas are compared in 64 bits: 1920 x 1080 (2073600) replaces 1280 x 720 (921600), and the
  // first of two equal areas stays. A zero or negative side is ignored, as with a sound track's 0
  // x 0.
  void Take(LONG width, LONG height) {
    if (width > 0 && height > 0 &&
        static_cast<LONGLONG>(width) * height > static_cast<LONGLONG>(w) * h) {
      w = width;
      h = height;
    }
  }
};

// The boxes of [begin, end): calls visit(type, payload start, payload end) for each. A box that
// runs past its parent ends the walk. At most a few hundred boxes are looked at.
template <typename Visit>
void Boxes(const File& f, LONGLONG begin, LONGLONG end, Visit visit) {
  LONGLONG at = begin;
  for (int n = 0; n < 512 && at + 8 <= end; ++n) {
    BYTE head[16];
    if (!f.Read(at, head, 8)) return;
    LONGLONG size = Be32(head);
    LONGLONG header = 8;
    // Size 1 means that a 64-bit size follows the type; size 0 means that the box fills the rest
    // of its parent.
    if (size == 1) {
      if (!f.Read(at + 8, head + 8, 8)) return;
      size = static_cast<LONGLONG>(static_cast<ULONGLONG>(Be32(head + 8)) << 32 | Be32(head + 12));
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A size below its own header would stall the walk or turn it back. A 64-bit size with the top
    // bit set is negative here and ends it too.
    if (size < header || at + size > end) return;
    visit(head + 4, at + header, at + size);
    at += size;
  }
}

bool Is(const BYTE* type, const char* name) { return memcmp(type, name, 4) == 0; }

void Mp4(const File& f, Size* s) {
  Boxes(f, 0, f.Size(), [&](const BYTE* type, LONGLONG b, LONGLONG e) {
    if (!Is(type, "moov")) return;
    Boxes(f, b, e, [&](const BYTE* t, LONGLONG tb, LONGLONG te) {
      if (!Is(t, "trak")) return;
      Boxes(f, tb, te, [&](const BYTE* k, LONGLONG kb, LONGLONG) {
        if (!Is(k, "tkhd")) return;
        // Width and height are 16.16 fixed-point numbers after the matrix.
        BYTE version = 0;
        // Version 1 stores two times and the duration in 8 bytes each instead of 4, which moves
        // this pair from 76 to 88. The upper half is the whole number: 0x07800000 gives 0x0780, or
        // 1920.
        BYTE wh[8];
        if (f.Read(kb, &version, 1) && f.Read(kb + (version == 1 ? 88 : 76), wh, 8))
          s->Take(static_cast<LONG>(Be32(wh) >> 16), static_cast<LONG>(Be32(wh + 4) >> 16));
      });
    });
  });
}

void Avi(const File& f, Size* s) {
  // RIFF 'AVI ' LIST 'hdrl' 'avih': dwWidth and dwHeight are its 9th and 10th fields.
  BYTE b[12 + 12 + 8 + 40];
  if (!f.Read(0, b, sizeof(b))) return;
  if (memcmp(b, "RIFF", 4) || memcmp(b + 8, "AVI ", 4) || memcmp(b + 12, "LIST", 4) ||
      memcmp(b + 20, "hdrl", 4) || memcmp(b + 24, "avih", 4))
    return;
  // The avih data starts at b + 32, after 12 bytes of RIFF header, 12 of LIST header and 8 of
  // chunk header.
  s->Take(static_cast<LONG>(Le32(b + 32 + 32)), static_cast<LONG>(Le32(b + 32 + 36)));
}

}  // namespace

bool PeekFilmSize(const char* pszFile, LONG* pWidth, LONG* pHeight) {
  if (!pszFile || !pszFile[0]) return false;
  const File f(pszFile);
  BYTE head[12];
  if (!f.Read(0, head, sizeof(head))) return false;
  Size s;
  if (memcmp(head, "RIFF", 4) == 0)
    Avi(f, &s);
  else if (Is(head + 4, "ftyp") || Is(head + 4, "moov") || Is(head + 4, "mdat") ||
           Is(head + 4, "free") || Is(head + 4, "wide"))
    Mp4(f, &s);
  // Take sets both sides together, so a zero width means that no picture was accepted; the outputs
  // then stay untouched.
  if (s.w <= 0) return false;
  if (pWidth) *pWidth = s.w;
  if (pHeight) *pHeight = s.h;
  return true;
}
