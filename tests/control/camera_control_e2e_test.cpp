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
#include "tests/support/wait_until.h"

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

// The applications that ZOZctl lists ("pid P<TAB>source<TAB>host H").
struct CameraUser {
  DWORD dwPid = 0;
  std::string strHost;
};

std::vector<CameraUser> ListCameraUsers() {
  std::vector<CameraUser> found;
  RunResult r = Ctl(L"list");
  if (r.dwExitCode != 0) return found;
  size_t at = 0;
  while (at < r.strOutput.size()) {
    size_t end = r.strOutput.find('\n', at);
    if (end == std::string::npos) end = r.strOutput.size();
    std::string line = r.strOutput.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    unsigned long pid = 0;
    const size_t tab = line.rfind('\t');
    if (sscanf(line.c_str(), "pid %lu\t", &pid) == 1 && tab != std::string::npos)
      found.push_back({pid, line.substr(tab + 1)});
  }
  return found;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return _stricmp(s.c_str() + s.size() - tail.size(), tail.c_str()) == 0;
}

// The process of the session's control program, or 0.
DWORD ControlProgramPid() {
  HWND hwnd = FindWindowA("CorvaneZOZevazor", nullptr);
  DWORD pid = 0;
  if (hwnd) GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

// Asks the control program to close and waits for its process; the camera never stops it.
void CloseControlProgram() {
  const DWORD pid = ControlProgramPid();
  if (!pid) return;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  Ctl(L"quit");
  if (!process) return;
  if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the control program did not close on 'quit'";
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
  }
  CloseHandle(process);
}

// Console text comes with CR LF line ends.
std::string StatusOf(DWORD pid) {
  std::string s;
  for (char c : Ctl(L"--pid " + std::to_wstring(pid) + L" status").strOutput)
    if (c != '\r') s += c;
  return s;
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
    ASSERT_EQ(0u, ControlProgramPid()) << "another control program is running";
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
// under way the companion asks for a picture whose name the code page cannot hold, then for
// a file that cannot be played, and the camera shows the install directory's
// "FileError.jpg" instead. The state the control program reports follows.
TEST_F(CameraControl, TheCompanionSwitchesWhatTheCameraRecords) {
  CTempDir install;
  ASSERT_FALSE(install.Path().empty());
  ASSERT_TRUE(CopyFileW(HostPath(CORVA_CONTROLLER_EXE).c_str(),
                        (install / L"ZOZevazor.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(AssetPath(L"quadrants.avi").c_str(), (install / L"bg.jpg").c_str(), FALSE));
  // Not "BG.jpg": Wine's file names ignore case, and it would overwrite the video.
  for (const wchar_t* name : {L"FileNotFound.jpg", L"FileError.jpg"})
    ASSERT_TRUE(CopyFileW(AssetPath(name).c_str(), (install / name).c_str(), FALSE));
  // A picture with a Chinese name, and a file that is no film.
  const std::wstring chinese = install / L"\u6F14\u793A\u56FE\u7247.jpg";
  ASSERT_TRUE(CopyFileW(AssetPath(L"FileNotFound.jpg").c_str(), chinese.c_str(), FALSE));
  const std::wstring broken = install / L"broken.avi";
  {
    HANDLE h = CreateFileW(broken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const char junk[] = "this is not a film, only some text with an .avi name";
    DWORD written = 0;
    WriteFile(h, junk, sizeof junk, &written, nullptr);
    CloseHandle(h);
  }
  const Picture chinesePicture = ReadPicture(chinese);
  const Picture errorPicture = ReadPicture(install / L"FileError.jpg");
  ASSERT_EQ(S_OK, chinesePicture.hr);
  ASSERT_EQ(S_OK, errorPicture.hr);
  ASSERT_EQ(320u, errorPicture.width);
  ASSERT_EQ(240u, errorPicture.height);

  CTempDir out;
  const std::wstring avi = out / L"camera.avi";
  RunResult recorded;
  std::string pictureStatus, brokenStatus;
  {
    // The filter reads the install directory when its pin is made; other programs that load
    // the camera meanwhile would start a control program of their own, so the value is put
    // back as soon as CorvaRecord's has come up.
    auto dir = std::make_unique<InstallValue>(Narrow(install.Path()));
    std::thread recorder(
        [&] { recorded = RunRecorder(L"--seconds 10 --quiet --out " + Quote(avi), 120000); });

    // The filter starts the control program when CorvaRecord opens the camera; the camera's
    // reports tell the control program who it serves.
    CameraUser user;
    const DWORD start = GetTickCount();
    while (user.dwPid == 0 && GetTickCount() - start < 40000) {
      for (const CameraUser& c : ListCameraUsers())
        if (EndsWith(c.strHost, "CorvaRecord.exe")) user = c;
      if (user.dwPid == 0) Sleep(200);
    }
    dir.reset();
    if (user.dwPid != 0) {
      const std::wstring pid = L"--pid " + std::to_wstring(user.dwPid);
      // Let the video play into the recording for a while.
      Sleep(2500);
      RunResult r = Ctl(pid + L" --wait play " + Quote(chinese));
      EXPECT_EQ(0u, r.dwExitCode) << r.strOutput;
      const DWORD shown = GetTickCount();
      while (GetTickCount() - shown < 20000 &&
             StatusOf(user.dwPid).find("source=picture\n") == std::string::npos)
        Sleep(100);
      pictureStatus = StatusOf(user.dwPid);
      Sleep(2500);
      r = Ctl(pid + L" --wait play " + Quote(broken));
      EXPECT_EQ(0u, r.dwExitCode) << r.strOutput;
      const DWORD asked = GetTickCount();
      while (GetTickCount() - asked < 20000 &&
             StatusOf(user.dwPid).find("fallback=cannot_play\n") == std::string::npos)
        Sleep(100);
      brokenStatus = StatusOf(user.dwPid);
    } else {
      ADD_FAILURE() << "no control program from " << Narrow(install.Path())
                    << " announced CorvaRecord";
    }
    recorder.join();
    // The camera's formats, as applications are offered them.
    RunResult formats = Ctl(L"formats");
    EXPECT_EQ(0u, formats.dwExitCode) << formats.strOutput;
    EXPECT_NE(std::string::npos, formats.strOutput.find("320x240@15:RGB24")) << formats.strOutput;
    // None ran before (the suite holds the control program lock); the camera stops none.
    CloseControlProgram();
  }
  ASSERT_EQ(0u, recorded.dwExitCode) << recorded.strOutput;
  EXPECT_NE(std::string::npos, pictureStatus.find("fallback=none\n")) << pictureStatus;
  EXPECT_EQ(std::string::npos, pictureStatus.find('?')) << pictureStatus;
  EXPECT_NE(std::string::npos, brokenStatus.find("fallback=cannot_play\n")) << brokenStatus;

  AviContents c = ReadAvi(avi);
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  ASSERT_GE(c.frames.size(), 2u);
  // The camera never went quiet: 10 s at 15 frames a second.
  EXPECT_EQ(150u, c.frames.size());
  // The video, then the Chinese-named picture, then the error picture, in that order.
  EXPECT_TRUE(IsQuadrants(c, 0)) << "the first frame is not the video";
  EXPECT_TRUE(IsPicture(c, c.frames.size() - 1, errorPicture))
      << "the last frame is not FileError.jpg";
  int stage = 0;
  size_t seen[3] = {0, 0, 0};
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const int now = IsQuadrants(c, i)                 ? 0
                    : IsPicture(c, i, chinesePicture) ? 1
                    : IsPicture(c, i, errorPicture)   ? 2
                                                      : -1;
    EXPECT_NE(-1, now) << "frame " << i << " shows none of them";
    if (now < 0) continue;
    EXPECT_GE(now, stage) << "frame " << i << " goes back";
    if (now > stage) stage = now;
    ++seen[now];
  }
  EXPECT_GT(seen[1], 0u) << "the Chinese-named picture never showed";
  printf(
      "%zu frames: %zu of the video, %zu of the Chinese-named picture, %zu of the error "
      "picture\n",
      c.frames.size(), seen[0], seen[1], seen[2]);
}

// Browsers and recorders' --list create the camera only to read its formats: the control
// program that the camera starts stays in the notification area, without a window, until an
// application's camera runs.
TEST_F(CameraControl, ListingTheCameraOpensNoWindowAndRecordingOpensIt) {
  CTempDir install;
  ASSERT_FALSE(install.Path().empty());
  ASSERT_TRUE(CopyFileW(HostPath(CORVA_CONTROLLER_EXE).c_str(),
                        (install / L"ZOZevazor.exe").c_str(), FALSE));
  for (const wchar_t* name : {L"bg.jpg", L"FileNotFound.jpg", L"FileError.jpg"})
    ASSERT_TRUE(CopyFileW(AssetPath(name).c_str(), (install / name).c_str(), FALSE));
  CTempDir out;
  {
    InstallValue dir(Narrow(install.Path()));
    RunResult listed = RunRecorder(L"--list", 120000);
    EXPECT_EQ(0u, listed.dwExitCode) << listed.strOutput;
    EXPECT_TRUE(corva_test::WaitUntil(30000, [] { return ControlProgramPid() != 0; }))
        << "the camera did not start its control program";
    HWND window = FindWindowA("CorvaneZOZevazor", nullptr);
    ASSERT_NE(nullptr, window);
    Sleep(1500);
    EXPECT_FALSE(IsWindowVisible(window)) << "a listing opened the window";

    RunResult recorded;
    std::thread recorder([&] {
      recorded = RunRecorder(L"--seconds 6 --quiet --out " + Quote(out / L"camera.avi"), 120000);
    });
    EXPECT_TRUE(corva_test::WaitUntil(60000, [&] { return IsWindowVisible(window) != FALSE; }))
        << "the window did not open when the camera ran";
    recorder.join();
    EXPECT_EQ(0u, recorded.dwExitCode) << recorded.strOutput;
  }
  CloseControlProgram();
}

}  // namespace
