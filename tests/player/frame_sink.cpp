/*
 * Collects copies of delivered video frames and builds the inputs and expected values that tests
 * compare them with. A renderer or grabber calls the static callback on its own thread, which
 * stores the frame and signals an event; the test thread waits for a count and then reads copies
 * by index. One critical section guards the two lists, while the event only wakes the waiter. The
 * remaining helpers are free functions for pixel checks, media types, asset paths and small files.
 */
#include "tests/player/frame_sink.h"

#include "player/still_source.h"
#include "player/trans_renderer.h"
#include "tests/sources/picture_as_shown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Manual reset, initially unsignalled: it stays set after a frame until WaitFor resets it.
FrameSink::FrameSink() : m_evFrame(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  InitializeCriticalSection(&m_cs);
}

FrameSink::~FrameSink() {
  CloseHandle(m_evFrame);
  DeleteCriticalSection(&m_cs);
}

int FrameSink::Callback(void* pContext, IMediaSample* pSample, BYTE* pBits, DWORD cbBits) {
  auto* self = static_cast<FrameSink*>(pContext);
  REFERENCE_TIME start = -1, end = -1;
  // A sample without a time is stored with start -1, so both lists grow together and one index
  // serves Frame and Start.
  if (FAILED(pSample->GetTime(&start, &end))) start = -1;
  EnterCriticalSection(&self->m_cs);
  self->m_frames.emplace_back(pBits, pBits + cbBits);
  self->m_starts.push_back(start);
  SetEvent(self->m_evFrame);
  LeaveCriticalSection(&self->m_cs);
  return 1;
}

size_t FrameSink::Count() {
  EnterCriticalSection(&m_cs);
  const size_t n = m_frames.size();
  LeaveCriticalSection(&m_cs);
  return n;
}

bool FrameSink::WaitFor(size_t n, DWORD dwTimeoutMs) {
  const DWORD begin = GetTickCount();
  for (;;) {
    if (Count() >= n) return true;
    const DWORD spent = GetTickCount() - begin;
    if (spent >= dwTimeoutMs) return false;
    // The second count closes a gap: a frame arriving after the first count but before the reset
    // loses its signal here, and without the recheck the wait could run to the timeout. A frame
    // arriving after the reset leaves the event set. Unsigned subtraction keeps the elapsed time
    // right when the tick count wraps.
    ResetEvent(m_evFrame);
    if (Count() >= n) return true;
    WaitForSingleObject(m_evFrame, dwTimeoutMs - spent);
  }
}

std::vector<BYTE> FrameSink::Frame(size_t i) {
  EnterCriticalSection(&m_cs);
  std::vector<BYTE> f = i < m_frames.size() ? m_frames[i] : std::vector<BYTE>();
  LeaveCriticalSection(&m_cs);
  return f;
}

REFERENCE_TIME FrameSink::Start(size_t i) {
  EnterCriticalSection(&m_cs);
  const REFERENCE_TIME t = i < m_starts.size() ? m_starts[i] : -1;
  LeaveCriticalSection(&m_cs);
  return t;
}

Bgr PixelAt(const std::vector<BYTE>& frame, int x, int y) {
  // Rows are 320 * 3 = 960 bytes, the bottom one first. Pixel (80, 60) lies at (239 - 60) * 960 +
  // 240 = 172080.
  const size_t offset = static_cast<size_t>(239 - y) * 960 + static_cast<size_t>(x) * 3;
  if (frame.size() < offset + 3) return {-1, -1, -1};
  return {frame[offset], frame[offset + 1], frame[offset + 2]};
}

bool Near(const Bgr& px, int b, int g, int r, int tolerance) {
  return std::abs(px.b - b) <= tolerance && std::abs(px.g - g) <= tolerance &&
         std::abs(px.r - r) <= tolerance;
}

void ExpectQuadrants(const std::vector<BYTE>& frame, int tolerance) {
  // Each point is the centre of a 160 x 120 quadrant, away from edges blurred by scaling or
  // compression. Every expected colour has a 255 channel, so the -1 values of a too short frame
  // fail at the default tolerance.
  EXPECT_TRUE(Near(PixelAt(frame, 80, 60), 0, 0, 255, tolerance));
  EXPECT_TRUE(Near(PixelAt(frame, 240, 60), 0, 255, 0, tolerance));
  EXPECT_TRUE(Near(PixelAt(frame, 80, 180), 255, 0, 0, tolerance));
  EXPECT_TRUE(Near(PixelAt(frame, 240, 180), 255, 255, 255, tolerance));
}

CMediaType VideoInfoType(const GUID& subtype, LONG width, LONG height, WORD bits,
                         DWORD compression) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  ZeroMemory(vih, sizeof(*vih));
  vih->bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, bits, compression, 0, 0, 0, 0, 0};
  return mt;
}

ShownFrame::ShownFrame(const std::vector<BYTE>& frame, const VideoPicture& type) : m_w(type.width) {
  m_rgb.resize(static_cast<size_t>(type.width) * type.height * 3);
  corva::imaging::ConstPicture src;
  // The size is checked first, so the layout is never applied to a buffer of another length. The
  // source planes refer to the caller's frame, which is needed only until the conversion below.
  const bool laid = frame.size() == type.cbFrame &&
                    corva::imaging::LayoutPicture(type.format, type.width, type.height,
                                                  type.bBottomUp, frame.data(), &src) != 0;
  corva::imaging::Picture dst;
  dst.format = corva::imaging::PixelFormat::kRgb24;
  dst.width = type.width;
  dst.height = type.height;
  dst.plane[0] = m_rgb.data();
  dst.stride[0] = type.width * 3;
  m_ok = laid && corva::imaging::ConvertPicture(src, dst);
}

std::string Asset(const char* name) {
  std::string path = CORVA_ASSETS_DIR;
  path += "/";
  path += name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Film(const char* name) {
  std::string path = CORVA_FILMS_DIR;
  path += "/";
  path += name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::wstring AssetW(const char* name) {
  const std::string a = Asset(name);
  return std::wstring(a.begin(), a.end());
}

std::vector<BYTE> ReferenceFrame(const char* name) { return PictureAsShown(AssetW(name)); }

std::string WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(data, 1, size, f);
    fclose(f);
  }
  return path;
}

// One second of a 440 Hz tone, 16-bit mono PCM at 22,050 Hz.
std::string WriteSoundOnlyWav(const std::string& dir) {
  const DWORD rate = 22050, samples = rate;
  std::vector<BYTE> wav(44 + samples * 2);
  auto put32 = [&](size_t at, DWORD v) { memcpy(&wav[at], &v, 4); };
  auto put16 = [&](size_t at, WORD v) { memcpy(&wav[at], &v, 2); };
  memcpy(&wav[0], "RIFF", 4);
  put32(4, static_cast<DWORD>(wav.size() - 8));
  memcpy(&wav[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, rate);
  put32(28, rate * 2);
  put16(32, 2);
  put16(34, 16);
  memcpy(&wav[36], "data", 4);
  put32(40, samples * 2);
  // A square wave: i * 880 / 22050 counts half periods, even ones at -8000 and odd ones at 8000.
  // Samples 0 to 25 give 0, and sample 26 gives 1.
  for (DWORD i = 0; i < samples; ++i)
    put16(44 + i * 2,
          static_cast<WORD>(static_cast<short>(8000 * ((i * 440 * 2 / rate) % 2 ? 1 : -1))));
  return WriteFile(dir + "tone.wav", wav.data(), wav.size());
}
