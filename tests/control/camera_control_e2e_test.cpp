// The camera and its control program across processes: CorvaRecord records the Corvane
// camera, whose filter starts ZOZevazor.exe from its install directory with the pin's slot;
// ZOZctl drives that control program, and the recorded frames change with the source.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "tests/control/install_value.h"

namespace {

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

bool HasCorvane() {
  for (const std::wstring& n : VideoInputDeviceNames())
    if (n == kCorvaneName) return true;
  return false;
}

RunResult Ctl(const std::wstring& args, DWORD msTimeout = 30000) {
  return RunProgram(HostPath(CORVA_CTL_EXE), args, msTimeout);
}

struct ControlProgram {
  int nSlot = 0;
  DWORD dwPid = 0;
  std::string strHost;
};

// The control programs that ZOZctl lists ("slot N<TAB>pid P<TAB>host H").
std::vector<ControlProgram> ListControlPrograms() {
  std::vector<ControlProgram> found;
  RunResult r = Ctl(L"list");
  if (r.dwExitCode != 0) return found;
  size_t at = 0;
  while (at < r.strOutput.size()) {
    size_t end = r.strOutput.find('\n', at);
    if (end == std::string::npos) end = r.strOutput.size();
    const std::string line = r.strOutput.substr(at, end - at);
    at = end + 1;
    ControlProgram c;
    unsigned long pid = 0;
    int used = 0;
    if (sscanf(line.c_str(), "slot %d\tpid %lu\thost %n", &c.nSlot, &pid, &used) >= 2) {
      c.dwPid = pid;
      c.strHost = used > 0 ? line.substr(static_cast<size_t>(used)) : "";
      while (!c.strHost.empty() && (c.strHost.back() == '\r' || c.strHost.back() == ' '))
        c.strHost.pop_back();
      found.push_back(c);
    }
  }
  return found;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return _stricmp(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

// Asks the control program to close and waits for its process; the camera never stops it.
void CloseControlProgram(const ControlProgram& c) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, c.dwPid);
  Ctl(L"--slot " + std::to_wstring(c.nSlot) + L" quit");
  if (!process) return;
  if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the control program did not close on 'quit'";
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
  }
  CloseHandle(process);
}

// Registers the module built here for the suite's life when the device is not there yet.
class CameraControl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_skip.clear();
    if (HasCorvane()) return;
    const std::wstring module = HostPath(CORVA_FILTER_MODULE);
    RunResult r = RunProgram(RegSvr32(), L"/s " + Quote(module), 60000);
    if (r.dwExitCode != 0 || !HasCorvane()) {
      s_skip = "regsvr32 did not register " + Narrow(module);
      return;
    }
    s_registered = module;
  }
  static void TearDownTestSuite() {
    if (!s_registered.empty()) RunProgram(RegSvr32(), L"/s /u " + Quote(s_registered), 60000);
    s_registered.clear();
  }
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_TRUE(ListControlPrograms().empty()) << "another control program is running";
  }

  static std::string s_skip;
  static std::wstring s_registered;
};

std::string CameraControl::s_skip;
std::wstring CameraControl::s_registered;

bool IsQuadrants(const AviContents& c, size_t i) {
  return QuadrantMismatch(c.bmi, c.frames[i], 16).empty();
}

// Points of the picture's plain field, away from its text.
const POINT kFieldPoints[] = {{6, 6}, {313, 6}, {6, 233}, {313, 233}, {160, 10}};

bool IsPicture(const AviContents& c, size_t i, const Picture& pic) {
  for (const POINT& p : kFieldPoints)
    if (!Near(PicturePixel(pic, p.x, p.y), DibPixel(c.bmi, c.frames[i], p.x, p.y), 24))
      return false;
  return true;
}

// The start-up picture of the install directory is the quadrants video; once recording is
// under way the companion asks for a file that does not exist, and the camera shows the
// install directory's "FileNotFound.jpg" instead.
TEST_F(CameraControl, TheCompanionSwitchesWhatTheCameraRecords) {
  CTempDir install;
  ASSERT_FALSE(install.Path().empty());
  ASSERT_TRUE(CopyFileW(HostPath(CORVA_CONTROLLER_EXE).c_str(),
                        (install / L"ZOZevazor.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(AssetPath(L"quadrants.avi").c_str(), (install / L"bg.jpg").c_str(), FALSE));
  // Not "BG.jpg": Wine's file names ignore case, and it would overwrite the video.
  for (const wchar_t* name : {L"FileNotFound.jpg", L"FileError.jpg"})
    ASSERT_TRUE(CopyFileW(AssetPath(name).c_str(), (install / name).c_str(), FALSE));
  const Picture notFound = ReadPicture(install / L"FileNotFound.jpg");
  ASSERT_EQ(S_OK, notFound.hr);
  ASSERT_EQ(320u, notFound.width);
  ASSERT_EQ(240u, notFound.height);

  CTempDir out;
  const std::wstring avi = out / L"camera.avi";
  RunResult recorded;
  {
    // The filter reads the install directory when its pin is made; other programs that load
    // the camera meanwhile would start a control program of their own, so the value is put
    // back as soon as CorvaRecord's has come up.
    auto dir = std::make_unique<InstallValue>(Narrow(install.Path()));
    std::thread recorder(
        [&] { recorded = RunRecorder(L"--seconds 10 --quiet --out " + Quote(avi), 120000); });

    // The filter starts the control program when CorvaRecord opens the camera; the host
    // notification tells the control program who it serves.
    ControlProgram program;
    const DWORD start = GetTickCount();
    while (program.nSlot == 0 && GetTickCount() - start < 40000) {
      for (const ControlProgram& c : ListControlPrograms())
        if (EndsWith(c.strHost, "CorvaRecord.exe")) program = c;
      if (program.nSlot == 0) Sleep(200);
    }
    dir.reset();
    if (program.nSlot != 0) {
      EXPECT_GE(program.nSlot, 1);
      EXPECT_LE(program.nSlot, 15);
      // Let the video play into the recording for a while.
      Sleep(3000);
      RunResult r = Ctl(L"--slot " + std::to_wstring(program.nSlot) + L" --wait play " +
                        Quote(install / L"missing.avi"));
      EXPECT_EQ(0u, r.dwExitCode) << r.strOutput;
    } else {
      ADD_FAILURE() << "no control program from " << Narrow(install.Path())
                    << " announced CorvaRecord";
    }
    recorder.join();
    // None ran before (the suite holds the control program lock); the camera stops none.
    for (const ControlProgram& c : ListControlPrograms()) CloseControlProgram(c);
  }
  ASSERT_EQ(0u, recorded.dwExitCode) << recorded.strOutput;

  AviContents c = ReadAvi(avi);
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  ASSERT_GE(c.frames.size(), 2u);
  // The camera never went quiet: 10 s at 15 frames a second, though the video is 2 s long and
  // the picture one frame.
  EXPECT_EQ(150u, c.frames.size());
  // The video first, the missing file's picture last, and nothing else in between.
  EXPECT_TRUE(IsQuadrants(c, 0)) << "the first frame is not the video";
  EXPECT_TRUE(IsPicture(c, c.frames.size() - 1, notFound))
      << "the last frame is not FileNotFound.jpg";
  size_t firstPicture = c.frames.size();
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const bool quadrants = IsQuadrants(c, i), picture = IsPicture(c, i, notFound);
    EXPECT_TRUE(quadrants || picture) << "frame " << i << " shows neither";
    if (picture && firstPicture == c.frames.size()) firstPicture = i;
    if (i > firstPicture) {
      EXPECT_FALSE(quadrants) << "frame " << i << ": the video again";
    }
  }
  printf("%zu frames: %zu of the video, then %zu of the missing file's picture\n", c.frames.size(),
         firstPicture, c.frames.size() - firstPicture);
}

}  // namespace
