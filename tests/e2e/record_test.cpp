// CorvaRecord as a user runs it: its command line, its exit codes and the files it writes,
// recording from the platform's file source so that no device is needed.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

// Replaces {A} by the assets directory and {T} by a temporary directory.
std::wstring Expand(std::wstring s, const std::wstring& tmp) {
  for (auto [key, value] :
       {std::pair<std::wstring, std::wstring>{L"{A}", HostPath(CORVA_ASSETS_DIR)}, {L"{T}", tmp}}) {
    for (size_t at; (at = s.find(key)) != std::wstring::npos;) s.replace(at, key.size(), value);
  }
  return s;
}

struct ExitCase {
  const char* name;
  const wchar_t* args;
  DWORD code;
  const char* text;  // must appear in the output
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class RecorderExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RecorderExit, AnswersWithCodeAndMessage) {
  const ExitCase& c = GetParam();
  CTempDir tmp;
  RunResult r = RunRecorder(Expand(c.args, tmp.Path()));
  ASSERT_FALSE(r.bTimedOut) << r.strOutput;
  EXPECT_EQ(c.code, r.dwExitCode) << r.strOutput;
  EXPECT_NE(std::string::npos, r.strOutput.find(c.text)) << r.strOutput;
}

const ExitCase kExitCases[] = {
    {"Help", L"--help", 0, "Usage: CorvaRecord"},
    {"UnknownOption", L"--frobnicate", 2, "Unknown option \"--frobnicate\""},
    {"MissingValue", L"--seconds", 2, "--seconds needs a value"},
    {"ZeroSeconds", L"--seconds 0", 2, "--seconds wants a number"},
    {"NotANumber", L"--png-every two --png-dir {T}\\p", 2, "--png-every wants a whole number"},
    {"CountWithoutDir", L"--png-count 3", 2, "need --png-dir"},
    {"EveryAndCount", L"--png-every 2 --png-count 3 --png-dir {T}\\p", 2, "exclude each other"},
    {"MissingSourceFile", L"--source-file {A}\\no-such-file.avi --out {T}\\x.avi", 4,
     "Cannot open \""},
    {"OutputDirMissing", L"--source-file {A}\\quadrants.avi --out {T}\\no\\such\\x.avi", 5,
     "Cannot write \""},
    {"PngDirIsAFile", L"--source-file {A}\\quadrants.avi --out {T}\\x.avi --png-dir {A}\\bg.jpg", 5,
     "is not a directory"},
    // The platform's graph renders a JPEG into a stream that ends without a single sample.
    {"NoFrameArrives", L"--source-file {A}\\bg.jpg --seconds 5 --out {T}\\x.avi --quiet", 6,
     "No frame arrived"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RecorderExit, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Recorder, MissingDeviceIsNamedAndNothingIsWritten) {
  CTempDir tmp;
  const std::wstring name = L"Nicht da \x4E0D\x5B58\x5728";  // 不存在
  RunResult r = RunRecorder(L"--device " + Quote(name) + L" --out " + Quote(tmp / L"x.avi"));
  EXPECT_EQ(3u, r.dwExitCode) << r.strOutput;
  EXPECT_NE(std::string::npos,
            r.strOutput.find("No video input device named \"" + Narrow(name) + "\""))
      << r.strOutput;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((tmp / L"x.avi").c_str()));
}

// The quadrants video: 2 s at 30 fps, top left red, top right green, bottom left blue,
// bottom right white.
struct Quadrant {
  int x, y;
  Rgb colour;
};
const Quadrant kQuadrants[] = {{160, 120, {255, 0, 0}},
                               {480, 120, {0, 255, 0}},
                               {160, 360, {0, 0, 255}},
                               {480, 360, {255, 255, 255}}};
const int kTolerance = 12;

TEST(Recorder, RecordsEveryFrameOfAFileInOrderWithItsPictures) {
  CTempDir tmp;
  const std::wstring avi = tmp / L"q.avi", pngs = tmp / L"png";
  RunResult r =
      RunRecorder(L"--source-file " + Quote(AssetPath(L"quadrants.avi")) + L" --seconds 30 --out " +
                  Quote(avi) + L" --png-dir " + Quote(pngs) + L" --png-count 4");
  ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
  // The file ends long before 30 s; every one of its 60 frames must arrive and be written.
  EXPECT_NE(std::string::npos, r.strOutput.find("(end of stream)")) << r.strOutput;
  EXPECT_NE(std::string::npos, r.strOutput.find("Recorded: 640 x 480, 24 bits, RGB24"))
      << r.strOutput;
  EXPECT_NE(std::string::npos, r.strOutput.find(", increasing")) << r.strOutput;
  const long received = Counter(r.strOutput, "Frames received");
  const long written = Counter(r.strOutput, "Frames written");
  const long lost = Counter(r.strOutput, "Frames lost");
  EXPECT_EQ(60, received) << r.strOutput;
  EXPECT_EQ(received, written + lost) << r.strOutput;
  EXPECT_EQ(0, lost) << r.strOutput;

  AviContents c = ReadAvi(avi);
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  EXPECT_EQ(written, c.nLength);
  EXPECT_EQ(0, c.nStart);
  ASSERT_EQ("", AviFormatMismatch(c, 640, 480, 30.0));
  for (size_t i = 0; i < c.frames.size(); ++i)
    EXPECT_EQ("", QuadrantMismatch(c.bmi, c.frames[i], kTolerance)) << "frame " << i;

  // Four pictures spread over the recording, first and last included, and a contact sheet.
  EXPECT_EQ(5, Counter(r.strOutput, "Pictures written")) << r.strOutput;
  for (const wchar_t* name :
       {L"frame_00000.png", L"frame_00020.png", L"frame_00039.png", L"frame_00059.png"}) {
    Picture pic = ReadPicture(pngs + L"\\" + name);
    ASSERT_EQ(S_OK, pic.hr) << Narrow(name) << std::hex << " 0x" << pic.hr;
    ASSERT_EQ(640u, pic.width);
    ASSERT_EQ(480u, pic.height);
    for (const Quadrant& q : kQuadrants) {
      Rgb got = PicturePixel(pic, q.x, q.y);
      EXPECT_TRUE(Near(q.colour, got, kTolerance))
          << Narrow(name) << " at " << q.x << "," << q.y << ": " << ToString(got);
    }
  }
  Picture sheet = ReadPicture(pngs + L"\\contact_sheet.png");
  ASSERT_EQ(S_OK, sheet.hr) << std::hex << sheet.hr;
  // Rows of four thumbnails 160 pixels wide (120 high for 4:3) with 8-pixel margins.
  EXPECT_EQ(4u * 168u + 8u, sheet.width);
  // The first thumbnail sits under the 26-pixel title: its top-left quarter is red.
  EXPECT_TRUE(Near({255, 0, 0}, PicturePixel(sheet, 8 + 40, 26 + 30), 40))
      << ToString(PicturePixel(sheet, 48, 56));
  EXPECT_TRUE(Near({255, 255, 255}, PicturePixel(sheet, 8 + 120, 26 + 90), 40))
      << ToString(PicturePixel(sheet, 128, 116));
}

// The contact sheet shows the frames saved as PNG, no others: as many cells as pictures, in
// rows of four thumbnails 160 x 120 (8-pixel margins, an 18-pixel label, a 26-pixel title).
TEST(Recorder, TheContactSheetShowsTheSavedPictures) {
  struct Row {
    long count;
    UINT width, height;
  };
  for (const Row& row :
       {Row{3, 3 * 168 + 8, 26 + 146 + 8}, Row{5, 4 * 168 + 8, 26 + 2 * 146 + 8}}) {
    CTempDir tmp;
    const std::wstring avi = tmp / L"c.avi", pngs = tmp / L"png";
    RunResult r = RunRecorder(L"--source-file " + Quote(AssetPath(L"quadrants.avi")) +
                              L" --seconds 30 --quiet --out " + Quote(avi) + L" --png-dir " +
                              Quote(pngs) + L" --png-count " + std::to_wstring(row.count));
    ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
    EXPECT_EQ(row.count + 1, Counter(r.strOutput, "Pictures written")) << r.strOutput;
    Picture sheet = ReadPicture(pngs + L"\\contact_sheet.png");
    ASSERT_EQ(S_OK, sheet.hr) << std::hex << sheet.hr;
    EXPECT_EQ(row.width, sheet.width) << row.count << " pictures";
    EXPECT_EQ(row.height, sheet.height) << row.count << " pictures";
  }
}

TEST(Recorder, StopsAfterTheGivenTimeAndSavesEveryKthFrame) {
  CTempDir tmp;
  const std::wstring avi = tmp / L"s.avi", pngs = tmp / L"png";
  RunResult r = RunRecorder(L"--source-file " + Quote(AssetPath(L"sample.mp4")) +
                            L" --seconds 1 --quiet --out " + Quote(avi) + L" --png-dir " +
                            Quote(pngs) + L" --png-every 5");
  ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
  EXPECT_EQ(std::string::npos, r.strOutput.find("(end of stream)")) << r.strOutput;
  const long written = Counter(r.strOutput, "Frames written");
  EXPECT_GT(written, 0) << r.strOutput;
  EXPECT_LT(written, 90) << r.strOutput;  // the file holds 3 s
  AviContents c = ReadAvi(avi);
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  EXPECT_EQ(written, c.nLength);
  const long pictures = (written + 4) / 5;
  EXPECT_EQ(pictures + 1, Counter(r.strOutput, "Pictures written")) << r.strOutput;
  for (long i = 0; i < written; i += 5) {
    wchar_t name[32];
    swprintf(name, 32, L"\\frame_%05ld.png", i);
    EXPECT_EQ(S_OK, ReadPicture(pngs + name).hr) << Narrow(name);
  }
}

}  // namespace

namespace {

// A recording ended by Ctrl+C (tests/e2e/ctrl_c_test.sh presses it and names the file and
// what the recorder printed): the platform's AVIFile reader opens it with every frame.
TEST(Recorder, ARecordingStoppedByCtrlCReadsBack) {
  const char* avi = std::getenv("CORVA_STOPPED_AVI");
  const char* log = std::getenv("CORVA_STOPPED_LOG");
  if (!avi || !log) GTEST_SKIP() << "run by ctrl_c_test.sh";
  std::string out;
  if (FILE* f = std::fopen(log, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  EXPECT_NE(std::string::npos, out.find("(stopped by Ctrl+C)")) << out;
  const long written = Counter(out, "Frames written");
  ASSERT_GE(written, 5) << out;
  AviContents c = ReadAvi(Widen(avi));
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  EXPECT_EQ(written, c.nLength);
  ASSERT_EQ(static_cast<size_t>(written), c.frames.size()) << "every frame reads back";
  for (const std::vector<BYTE>& f : c.frames) EXPECT_EQ(c.frames[0].size(), f.size());
  EXPECT_EQ(static_cast<size_t>(640 * 480 * 3), c.frames[0].size());
  printf("%ld frames recorded before Ctrl+C, all read back\n", written);
}

}  // namespace
