// The picture size read from a film's container headers.
#include "player/film_size.h"
#include "tests/player/frame_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The path is a function, so a case that writes its own file does so when the test runs, not when
// the table is built. Width and height count only when known is true.
struct SizeCase {
  const char* name;
  std::string (*path)();
  bool known;
  LONG width, height;
};

class FilmSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FilmSize, IsReadFromTheHeaders) {
  // No film has a size of -1, so an unchanged width shows that a failed read wrote nothing there.
  LONG width = -1, height = -1;
  EXPECT_EQ(GetParam().known, PeekFilmSize(GetParam().path().c_str(), &width, &height));
  if (GetParam().known) {
    EXPECT_EQ(GetParam().width, width);
    EXPECT_EQ(GetParam().height, height);
  } else {
    EXPECT_EQ(-1, width);
  }
}

std::string Temp(const char* name) {
  char dir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, dir);
  // GetTempPathA ends its result with a backslash, so the name can follow directly.
  return std::string(dir) + name;
}

// The first bytes of a film, or a film whose boxes lie about their sizes.
std::string Truncated() {
  const std::string film = Film("quadrants-4k.mp4");
  FILE* f = fopen(film.c_str(), "rb");
  std::vector<char> head(200);
  // n, not 200, is the length written, so the copy holds only bytes that were really read.
  const size_t n = f ? fread(head.data(), 1, head.size(), f) : 0;
  if (f) fclose(f);
  return WriteFile(Temp("truncated.mp4"), head.data(), n);
}
// Box sizes are big-endian. The moov at offset 16 claims 0xFFFFFFF0 bytes, so its end computed in
// 32 bits wraps to 0. The trak at offset 24 claims 3 bytes, and taking off the 8-byte header gives
// -5. A reader must check both before using them.
std::string Lying() {
  // ftyp, then a moov that claims 4 GB, then a box of size 3 (shorter than its header).
  const unsigned char bytes[] = {0,   0,   0, 16, 'f', 't',  'y',  'p',  'i',  's', 'o',
                                 'm', 0,   0, 0,  0,   0xFF, 0xFF, 0xFF, 0xF0, 'm', 'o',
                                 'o', 'v', 0, 0,  0,   3,    't',  'r',  'a',  'k'};
  return WriteFile(Temp("lying.mp4"), bytes, sizeof(bytes));
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in SizeCase.
INSTANTIATE_TEST_SUITE_P(
    Files, FilmSize,
    testing::Values(SizeCase{"Mp4WithSound", [] { return Asset("quadrants.mp4"); }, true, 640, 480},
                    SizeCase{"AviWithSound", [] { return Asset("sample.avi"); }, true, 640, 480},
                    SizeCase{"FourK", [] { return Film("quadrants-4k.mp4"); }, true, 3840, 2160},
                    SizeCase{"Picture", [] { return Asset("bg.jpg"); }, false, 0, 0},
                    SizeCase{"Missing", [] { return Asset("no-such-film.mp4"); }, false, 0, 0},
                    SizeCase{"Truncated", Truncated, false, 0, 0},
                    SizeCase{"LyingBoxes", Lying, false, 0, 0}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
