// Files that a user or a script may hand the camera by mistake or on purpose, opened by the
// file source's player in the platform's graph manager, each in a process of its own so that
// a crash shows as one. None may end the process; the ones that are no film or picture
// fail with the code that picks the right picture; and what is missing, no file, or a
// picture the imaging component refused never reaches the graph manager, whose decoders
// cannot be trusted with it.
#include "player/file_source.h"
#include "tests/control/test_process.h"
#include "tests/player/frame_sink.h"
#include "tests/support/hresult.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  if (!table[1]) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBe32(Bytes* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

void PutChunk(Bytes* png, const char* type, const Bytes& data) {
  PutBe32(png, static_cast<uint32_t>(data.size()));
  const size_t at = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  PutBe32(png, Crc32(png->data() + at, png->size() - at));
}

// An RGB PNG of the given size whose rows are all zero; the pixel data is a zlib stream
// made of the longest back references there are, so 20000 x 20000 takes a few megabytes.
// With claimOnly the header states the size and the data is an empty stream.
Bytes Png(uint32_t width, uint32_t height, bool claimOnly) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutBe32(&ihdr, width);
  PutBe32(&ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PutChunk(&png, "IHDR", ihdr);

  Bytes z = {0x78, 0x01};
  if (claimOnly) {
    z.insert(z.end(), {0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  } else {
    const uint64_t total = static_cast<uint64_t>(height) * (1 + 3ull * width);
    uint64_t bitBuf = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int n) {
      bitBuf |= static_cast<uint64_t>(value) << bits;
      bits += n;
      while (bits >= 8) {
        z.push_back(static_cast<uint8_t>(bitBuf));
        bitBuf >>= 8;
        bits -= 8;
      }
    };
    // Fixed codes, written most significant bit first.
    auto code = [&](uint32_t c, int n) {
      uint32_t r = 0;
      for (int i = 0; i < n; ++i) r |= ((c >> i) & 1u) << (n - 1 - i);
      put(r, n);
    };
    put(1, 1);      // last block
    put(1, 2);      // fixed Huffman codes
    code(0x30, 8);  // literal 0
    uint64_t left = total - 1;
    for (; left >= 258; left -= 258) {
      code(0xC5, 8);  // length 258
      code(0, 5);     // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    if (bits) put(0, 8 - bits);
    const uint32_t adler = (static_cast<uint32_t>(total % 65521) << 16) | 1u;
    PutBe32(&z, adler);
  }
  PutChunk(&png, "IDAT", z);
  PutChunk(&png, "IEND", {});
  return png;
}

Bytes SoundOnlyWav() {
  const uint32_t dataBytes = 16000;
  Bytes w;
  auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) w.push_back(static_cast<uint8_t>(v >> s));
  };
  auto le16 = [&](uint16_t v) {
    w.push_back(static_cast<uint8_t>(v));
    w.push_back(static_cast<uint8_t>(v >> 8));
  };
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  le32(36 + dataBytes);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le32(16);
  le16(1);      // PCM
  le16(1);      // mono
  le32(8000);   // samples per second
  le32(16000);  // bytes per second
  le16(2);
  le16(16);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  le32(dataBytes);
  w.resize(w.size() + dataBytes, 0);
  return w;
}

// The path in the form that lifts the length limit of the file functions.
std::wstring Unlimited(const std::string& path) {
  return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

bool WriteBytes(const std::string& path, const Bytes& b) {
  HANDLE f = CreateFileW(Unlimited(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      b.empty() || (WriteFile(f, b.data(), static_cast<DWORD>(b.size()), &written, nullptr) &&
                    written == b.size());
  return CloseHandle(f) && ok;
}

Bytes ReadBytes(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

// A directory below dir whose path, with a file name of `name`, is exactly `length` bytes.
std::string LongPath(const std::string& dir, const std::string& name, size_t length) {
  std::string path = dir;
  while (path.size() + name.size() < length) {
    size_t part = length - path.size() - name.size() - 1;
    if (part > 120) part = 120;
    if (part == 0) break;
    path += std::string(part, 'd');
    CreateDirectoryW(Unlimited(path).c_str(), nullptr);
    path += "\\";
  }
  return path + name;
}

enum class Outcome { kPlays, kNotFound, kCannotPlay, kNotMissing };

struct HostileCase {
  const char* name;
  Outcome outcome;
  bool mayReachGraphManager;
  // Makes the file and answers the path to open; "" when it could not be made.
  std::function<std::string(const std::string& dir)> make;
};

std::string Make(const std::string& path, const Bytes& bytes) {
  return WriteBytes(path, bytes) ? path : "";
}

const HostileCase kCases[] = {
    {"missing", Outcome::kNotFound, false, [](const std::string& d) { return d + "gone.avi"; }},
    {"directory", Outcome::kCannotPlay, false,
     [](const std::string& d) {
       const std::string p = d + "folder.avi";
       CreateDirectoryA(p.c_str(), nullptr);
       return p;
     }},
    {"text named .avi", Outcome::kCannotPlay, true,
     [](const std::string& d) {
       const char text[] = "This is a letter, not a film.\r\n";
       return Make(d + "letter.avi", Bytes(text, text + sizeof text - 1));
     }},
    {"truncated MP4", Outcome::kNotMissing, true,
     [](const std::string& d) {
       Bytes film = ReadBytes(Asset("sample.mp4"));
       if (film.size() < 8192) return std::string();
       film.resize(film.size() / 3);
       return Make(d + "cut.mp4", film);
     }},
    {"zero-byte JPEG", Outcome::kCannotPlay, false,
     [](const std::string& d) { return Make(d + "empty.jpg", {}); }},
    {"sound-only WAV", Outcome::kCannotPlay, true,
     [](const std::string& d) { return Make(d + "tone.wav", SoundOnlyWav()); }},
    {"header claiming 100000x100000", Outcome::kCannotPlay, false,
     [](const std::string& d) { return Make(d + "claims.png", Png(100000, 100000, true)); }},
    {"real 20000x20000 PNG", Outcome::kCannotPlay, false,
     [](const std::string& d) { return Make(d + "huge.png", Png(20000, 20000, false)); }},
    {"picture at a 258-byte path", Outcome::kPlays, false,
     [](const std::string& d) {
       return Make(LongPath(d, "bg.jpg", 258), ReadBytes(Asset("bg.jpg")));
     }},
    {"picture at a 300-byte path", Outcome::kNotFound, false,
     [](const std::string& d) {
       return Make(LongPath(d + "x", "bg.jpg", 300), ReadBytes(Asset("bg.jpg")));
     }},
    {"UNC path", Outcome::kNotFound, false,
     [](const std::string&) { return std::string("\\\\corvane-nohost\\share\\film.avi"); }},
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, NeverEndsTheProcess) {
  const HostileCase& c = GetParam();
  const std::string dir = corva_test::ModuleDir() + "hostile\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string path = c.make(dir);
  ASSERT_FALSE(path.empty()) << "could not make the file";

  corva_test::ChildProcess probe;
  ASSERT_TRUE(
      probe.Start("open_probe.exe", "\"" + path + "\" \"" + Asset("FileError.jpg") + "\"", true));
  DWORD code = 0;
  ASSERT_TRUE(probe.Wait(120000, &code)) << "the probe hung";
  EXPECT_EQ(0u, code) << "the process died:\n" << probe.Output();
  unsigned long hr = 0;
  int foreign = -1, frame = -1;
  ASSERT_EQ(3,
            sscanf(probe.Output().c_str(), "hr=0x%lx foreign=%d frame=%d", &hr, &foreign, &frame))
      << probe.Output();
  const HRESULT h = static_cast<HRESULT>(hr);
  switch (c.outcome) {
    case Outcome::kPlays:
      EXPECT_TRUE(SUCCEEDED(h)) << corva_test::Hr{h};
      break;
    case Outcome::kNotFound:
      EXPECT_TRUE(IsFileNotFound(h)) << corva_test::Hr{h};
      break;
    case Outcome::kCannotPlay:
      EXPECT_TRUE(FAILED(h) && !IsFileNotFound(h)) << corva_test::Hr{h};
      break;
    case Outcome::kNotMissing:
      EXPECT_FALSE(IsFileNotFound(h)) << corva_test::Hr{h};
      break;
  }
  if (!c.mayReachGraphManager) {
    EXPECT_EQ(0, foreign) << "the graph manager was handed the file";
  }
  EXPECT_EQ(1, frame) << "the player showed no picture afterwards";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
