// The camera and its control program across processes: CorvaRecord records the Corvane
// camera, whose filter starts ZOZevazor.exe from its install directory with the pin's slot;
// ZOZctl drives that control program, and the recorded frames change with the source.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "tests/control/install_value.h"
#include "tests/control/numbered_frames.h"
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
        [&] { recorded = RunRecorder(L"--seconds 20 --quiet --out " + Quote(avi), 120000); });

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
      // A file the camera cannot play is a failure for a script that waits: it says so
      // once the camera has reported the error picture, and the status agrees at once.
      r = Ctl(pid + L" --wait play " + Quote(broken));
      EXPECT_EQ(12u, r.dwExitCode) << r.strOutput;
      EXPECT_NE(std::string::npos, r.strOutput.find("cannot play the file")) << r.strOutput;
      brokenStatus = StatusOf(user.dwPid);
      // A directory exists, and is no film either.
      r = Ctl(pid + L" --wait play " + Quote(install.Path()));
      EXPECT_EQ(12u, r.dwExitCode) << r.strOutput;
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
  // The camera never went quiet: 20 s at 15 frames a second (long enough for the commands on
  // a loaded machine, where the control program may take seconds to announce the recorder).
  EXPECT_EQ(300u, c.frames.size());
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

// Runs "producer | consumer" with the producer's standard output piped into the consumer's
// standard input; answers the consumer's exit code.
DWORD RunPiped(const std::wstring& producer, const std::wstring& consumer, DWORD msTimeout) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 1 << 20)) return 0xFFFFFFFF;
  auto start = [](std::wstring cmd, HANDLE in, HANDLE out, PROCESS_INFORMATION* pi) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, pi) !=
           FALSE;
  };
  // Each child inherits only its own end; the other end is made private first.
  PROCESS_INFORMATION consumerPi = {}, producerPi = {};
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  const bool consumerRuns = start(consumer, readEnd, GetStdHandle(STD_OUTPUT_HANDLE), &consumerPi);
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const bool producerRuns =
      consumerRuns && start(producer, GetStdHandle(STD_INPUT_HANDLE), writeEnd, &producerPi);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  DWORD code = 0xFFFFFFFF;
  if (producerRuns) {
    WaitForSingleObject(producerPi.hProcess, msTimeout);
    CloseHandle(producerPi.hThread);
    CloseHandle(producerPi.hProcess);
  }
  if (consumerRuns) {
    if (WaitForSingleObject(consumerPi.hProcess, msTimeout) != WAIT_OBJECT_0)
      TerminateProcess(consumerPi.hProcess, 0xFFFFFFFF);
    GetExitCodeProcess(consumerPi.hProcess, &code);
    CloseHandle(consumerPi.hThread);
    CloseHandle(consumerPi.hProcess);
  }
  return code;
}

// The number a recorded frame shows (0: the stand-in), or -1 when it is not one whole
// numbered frame: a bar neither black nor white, or the upper and lower half differing.
long FrameNumber(const AviContents& c, size_t i) {
  const int w = c.bmi.biWidth, h = c.bmi.biHeight < 0 ? -c.bmi.biHeight : c.bmi.biHeight;
  long numbers[2] = {0, 0};
  for (int half = 0; half < 2; ++half) {
    for (int bar = 0; bar < kNumberBars; ++bar) {
      const Rgb px = DibPixel(c.bmi, c.frames[i], (2 * bar + 1) * w / (2 * kNumberBars),
                              half ? h * 3 / 4 : h / 4);
      const int v = (px.r + px.g + px.b) / 3;
      if (v > 95 && v < 160) return -1;
      numbers[half] = numbers[half] << 1 | (v >= 160 ? 1 : 0);
    }
  }
  return numbers[0] == numbers[1] ? numbers[0] : -1;
}

bool WaitStatus(DWORD pid, const char* text, std::string* pLast, DWORD msTimeout = 15000) {
  const DWORD start = GetTickCount();
  for (;;) {
    *pLast = StatusOf(pid);
    if (pLast->find(text) != std::string::npos) return true;
    if (GetTickCount() - start > msTimeout) return false;
    Sleep(100);
  }
}

// Frames that carry their number come from ZOZctl feed (a producer's raw frames piped into
// it), then from a second feed in another format chosen by its name, then from a producer of
// that feed killed while it sends; the recording shows them in order, each whole, with the
// stand-in picture after each producer.
TEST_F(CameraControl, FramesOfOtherProgramsReachTheRecordingInOrder) {
  CTempDir install;
  ASSERT_FALSE(install.Path().empty());
  ASSERT_TRUE(CopyFileW(HostPath(CORVA_CONTROLLER_EXE).c_str(),
                        (install / L"ZOZevazor.exe").c_str(), FALSE));
  for (const wchar_t* name : {L"FileNotFound.jpg", L"FileError.jpg"})
    ASSERT_TRUE(CopyFileW(AssetPath(name).c_str(), (install / name).c_str(), FALSE));
  ASSERT_TRUE(
      CopyFileW(AssetPath(L"FileNotFound.jpg").c_str(), (install / L"bg.jpg").c_str(), FALSE));
  const std::wstring producer = Quote(HostPath(CORVA_FEED_PRODUCER_EXE));

  CTempDir out;
  const std::wstring avi = out / L"feed.avi";
  RunResult recorded;
  std::string piped, ended, waiting, named, killed;
  DWORD ctlCode = 0xFFFFFFFF;
  RunResult second;
  {
    auto dir = std::make_unique<InstallValue>(Narrow(install.Path()));
    std::thread recorder(
        [&] { recorded = RunRecorder(L"--seconds 26 --quiet --out " + Quote(avi), 120000); });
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
      std::thread status([&] { WaitStatus(user.dwPid, "source=feed\npath=default\n", &piped); });
      // 60 frames at 15 a second, numbered from 1.
      ctlCode = RunPiped(
          producer + L" --stdout 320x240 60 15 1",
          Quote(HostPath(CORVA_CTL_EXE)) + L" " + pid + L" feed 320x240@15:RGB24 --quiet", 60000);
      status.join();
      WaitStatus(user.dwPid, "fallback=feed_ended\n", &ended);
      RunResult r = Ctl(pid + L" --wait source feed second");
      EXPECT_EQ(0u, r.dwExitCode) << r.strOutput;
      WaitStatus(user.dwPid, "fallback=feed_waiting\n", &waiting);
      std::thread status2([&] { WaitStatus(user.dwPid, "fallback=none\n", &named); });
      // 45 frames of another size and format, numbered from 1000.
      second = RunProgram(HostPath(CORVA_FEED_PRODUCER_EXE),
                          L"--feed second 640x480 NV12 45 15 1000", 60000);
      status2.join();
      // A producer of the same feed killed while it sends, numbered from 2000: whatever
      // frame it was writing never shows, and the feed ends.
      std::wstring cmd = producer + L" --feed second 640x480 NV12 100000 15 2000";
      STARTUPINFOW si = {};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi = {};
      if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                         &pi)) {
        WaitStatus(user.dwPid, "fallback=none\n", &killed);
        Sleep(1500);
        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        WaitStatus(user.dwPid, "fallback=feed_ended\n", &killed, 5000);
      } else {
        ADD_FAILURE() << "the producer to kill did not start";
      }
    } else {
      ADD_FAILURE() << "no control program from " << Narrow(install.Path())
                    << " announced CorvaRecord";
    }
    recorder.join();
    CloseControlProgram();
  }
  ASSERT_EQ(0u, recorded.dwExitCode) << recorded.strOutput;
  EXPECT_EQ(0u, ctlCode);
  EXPECT_EQ(0u, second.dwExitCode) << second.strOutput;
  EXPECT_NE(std::string::npos, piped.find("source=feed\n")) << piped;
  EXPECT_EQ(std::string::npos, piped.find("producer=0\n")) << piped;
  EXPECT_NE(std::string::npos, ended.find("fallback=feed_ended\n")) << ended;
  EXPECT_NE(std::string::npos, waiting.find("path=second\n")) << waiting;
  EXPECT_NE(std::string::npos, named.find("feed_format=640x480@15:NV12\n")) << named;
  EXPECT_NE(std::string::npos, killed.find("fallback=feed_ended\n")) << killed;

  AviContents c = ReadAvi(avi);
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  // Before the first numbered frame the start-up picture shows; from then on every frame is
  // a whole numbered frame or the stand-in: the first feed's in order, the stand-in, the
  // second feed's in order, the stand-in, the killed producer's in order, the stand-in.
  size_t i = 0;
  while (i < c.frames.size() && FrameNumber(c, i) <= 0) ++i;
  ASSERT_LT(i, c.frames.size()) << "no numbered frame was recorded";
  long last = 0;
  // Stages: 0, 2, 4 the three producers' numbers; 1, 3, 5 the stand-in after each.
  int stage = 0;
  std::vector<bool> firstSeen(61), secondSeen(45);
  size_t standIn = 0, afterKill = 0, ofKilled = 0;
  for (; i < c.frames.size(); ++i) {
    const long n = FrameNumber(c, i);
    ASSERT_GE(n, 0) << "frame " << i << " is not whole";
    const int now = n == 0 ? stage | 1 : n >= 2000 ? 4 : n >= 1000 ? 2 : 0;
    EXPECT_GE(now, stage) << "frame " << i << " (" << n << ") goes back";
    if (now < stage) continue;
    if (now == 1) ++standIn;
    if (now == 5) ++afterKill;
    if (now == 4) ++ofKilled;
    if (now % 2 == 0) {
      EXPECT_GE(n, now == stage ? last : 0) << "frame " << i << " out of order";
      last = n;
    }
    stage = now;
    if (now == 0 && n <= 60) firstSeen[n] = true;
    if (now == 2 && n < 1045) secondSeen[n - 1000] = true;
  }
  EXPECT_EQ(5, stage) << "the killed producer's feed did not end";
  EXPECT_GT(standIn, 0u) << "no stand-in picture between the feeds";
  EXPECT_GT(ofKilled, 10u);
  EXPECT_GT(afterKill, 0u);
  // The camera and the producers run at the same rate: nearly every frame arrives.
  const auto seen = [](const std::vector<bool>& v) {
    size_t n = 0;
    for (bool b : v) n += b;
    return n;
  };
  EXPECT_GE(seen(firstSeen), 48u);
  EXPECT_GE(seen(secondSeen), 36u);
  printf(
      "%zu frames: %zu of 60 from ZOZctl feed, %zu stand-in, %zu of 45 from the second feed, "
      "%zu of the killed producer, %zu stand-in after it\n",
      c.frames.size(), seen(firstSeen), standIn, seen(secondSeen), ofKilled, afterKill);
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

// How many cameras registration lists (HKLM, 64-bit view), for the object's life: the
// module is registered with that many, and again without the value when the object goes.
class CCameraCount {
 public:
  CCameraCount(DWORD n, const std::wstring& module) : m_module(module) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    m_bSet = RegSetValueExA(key, "Cameras", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n),
                            sizeof n) == ERROR_SUCCESS;
    RegCloseKey(key);
    m_bRegistered =
        m_bSet && RunProgram(RegSvr32(), L"/s " + Quote(m_module), 60000).dwExitCode == 0;
  }
  ~CCameraCount() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "Cameras");
      RegCloseKey(key);
    }
    if (m_bSet) RunProgram(RegSvr32(), L"/s " + Quote(m_module), 60000);
  }
  CCameraCount(const CCameraCount&) = delete;
  CCameraCount& operator=(const CCameraCount&) = delete;
  bool Ok() const { return m_bRegistered; }

 private:
  std::wstring m_module;
  bool m_bSet = false, m_bRegistered = false;
};

std::string StatusValue(const std::string& status, const std::string& key) {
  const size_t at =
      status.find("\n" + key + "=") != std::string::npos
          ? status.find("\n" + key + "=") + 1
          : (status.compare(0, key.size() + 1, key + "=") == 0 ? 0 : std::string::npos);
  if (at == std::string::npos) return "<missing>";
  const size_t from = at + key.size() + 1;
  return status.substr(from, status.find('\n', from) - from);
}

// A DWORD of the user's settings; -1 when there is none.
long long UserDword(const char* key, const char* value) {
  DWORD v = 0, cb = sizeof v;
  if (RegGetValueA(HKEY_CURRENT_USER, key, value, RRF_RT_REG_DWORD, nullptr, &v, &cb) !=
      ERROR_SUCCESS)
    return -1;
  return v;
}

// The control program's window chooses the application of that process in its list and
// plays a file for it, as a user does.
bool PlayInWindow(DWORD pid, const std::wstring& file) {
  HWND window = FindWindowA("CorvaneZOZevazor", nullptr);
  HWND list = window ? FindWindowExA(window, nullptr, "ListBox", nullptr) : nullptr;
  HWND combo = window ? FindWindowExA(window, nullptr, "ComboBox", nullptr) : nullptr;
  HWND play = window ? FindWindowExA(window, nullptr, "Button", "Play") : nullptr;
  if (!list || !combo || !play) return false;
  const std::wstring tag = L"(process " + std::to_wstring(pid) + L")";
  const LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    // Wide: the list's text crosses into this process as UTF-16.
    wchar_t text[600] = {};
    if (SendMessageW(list, LB_GETTEXTLEN, i, 0) >= static_cast<LRESULT>(ARRAYSIZE(text))) continue;
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    if (std::wstring(text).find(tag) == std::wstring::npos) continue;
    SendMessageA(list, LB_SETCURSEL, i, 0);
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    SetWindowTextW(combo, file.c_str());
    SendMessageA(play, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

// Two applications, each on a camera of its own: ZOZctl --camera switches the second camera
// and the control program's window the first, and each recording shows only its own
// camera's pictures; a setting of one camera does not reach the other.
TEST_F(CameraControl, TwoCamerasAreSwitchedApart) {
  CCameraCount two(2, HostPath(CORVA_FILTER_MODULE));
  ASSERT_TRUE(two.Ok()) << "the module did not register two cameras";
  const std::wstring second = kCorvaneName + std::wstring(L" 2");
  {
    const std::vector<std::wstring> names = VideoInputDeviceNames();
    ASSERT_NE(names.end(), std::find(names.begin(), names.end(), second));
  }

  CTempDir install;
  ASSERT_FALSE(install.Path().empty());
  ASSERT_TRUE(CopyFileW(HostPath(CORVA_CONTROLLER_EXE).c_str(),
                        (install / L"ZOZevazor.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(AssetPath(L"quadrants.avi").c_str(), (install / L"bg.jpg").c_str(), FALSE));
  for (const wchar_t* name : {L"FileNotFound.jpg", L"FileError.jpg"})
    ASSERT_TRUE(CopyFileW(AssetPath(name).c_str(), (install / name).c_str(), FALSE));
  // The two pictures the cameras are switched to, told apart by their fields.
  const std::wstring pictureA = install / L"a.jpg", pictureB = install / L"b.jpg";
  ASSERT_TRUE(CopyFileW(AssetPath(L"FileNotFound.jpg").c_str(), pictureA.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(AssetPath(L"FileError.jpg").c_str(), pictureB.c_str(), FALSE));
  const Picture a = ReadPicture(pictureA), b = ReadPicture(pictureB);
  ASSERT_EQ(S_OK, a.hr);
  ASSERT_EQ(S_OK, b.hr);

  CTempDir out;
  const std::wstring avi1 = out / L"first.avi", avi2 = out / L"second.avi";
  RunResult recorded1, recorded2;
  std::string status1, status2, list;
  {
    auto dir = std::make_unique<InstallValue>(Narrow(install.Path()));
    std::thread recorder1(
        [&] { recorded1 = RunRecorder(L"--seconds 45 --quiet --out " + Quote(avi1), 120000); });
    std::thread recorder2([&] {
      recorded2 = RunRecorder(
          L"--device " + Quote(second) + L" --seconds 45 --quiet --out " + Quote(avi2), 120000);
    });
    // Which application is on which camera, as the cameras report it.
    DWORD pid1 = 0, pid2 = 0;
    const DWORD start = GetTickCount();
    while ((pid1 == 0 || pid2 == 0) && GetTickCount() - start < 40000) {
      for (const CameraUser& c : ListCameraUsers()) {
        if (!EndsWith(c.strHost, "CorvaRecord.exe")) continue;
        const std::string camera = StatusValue(StatusOf(c.dwPid), "camera");
        if (camera == "1") pid1 = c.dwPid;
        if (camera == "2") pid2 = c.dwPid;
      }
      if (pid1 == 0 || pid2 == 0) Sleep(200);
    }
    dir.reset();
    if (pid1 != 0 && pid2 != 0) {
      for (char ch : Ctl(L"list").strOutput)
        if (ch != '\r') list += ch;
      printf("both announced after %lu ms\n", GetTickCount() - start);
      Sleep(2000);
      // Camera 2 by its number; its one application takes the picture.
      RunResult r = Ctl(L"--camera 2 --wait play " + Quote(pictureA));
      EXPECT_EQ(0u, r.dwExitCode) << r.strOutput;
      std::string last;
      EXPECT_TRUE(WaitStatus(pid2, "source=picture\n", &last)) << last;
      // Camera 1 in the window: the user chooses its application and plays a file.
      printf("camera 2 switched after %lu ms\n", GetTickCount() - start);
      Sleep(2000);
      EXPECT_TRUE(PlayInWindow(pid1, pictureB)) << "the window has no entry for " << pid1;
      EXPECT_TRUE(WaitStatus(pid1, "source=picture\n", &last)) << last;
      // A setting of camera 2 only.
      r = Ctl(L"--camera 2 mirror on");
      EXPECT_EQ(0u, r.dwExitCode) << r.strOutput;
      EXPECT_TRUE(WaitStatus(pid2, "mirror=on\n", &last)) << last;
      // Kept as camera 2's: camera 1's settings stay as they were.
      EXPECT_EQ(1, UserDword("Software\\Corvane\\ZOZevazor\\Camera 2", "Mirror"));
      EXPECT_NE(1, UserDword("Software\\Corvane\\ZOZevazor", "Mirror"));
      r = Ctl(L"--camera 3 status");
      EXPECT_EQ(11u, r.dwExitCode) << r.strOutput;
      r = Ctl(L"--camera 2 formats");
      EXPECT_EQ(0u, r.dwExitCode) << r.strOutput;
      EXPECT_NE(std::string::npos, r.strOutput.find("320x240@15:RGB24")) << r.strOutput;
      status1 = StatusOf(pid1);
      status2 = StatusOf(pid2);
      Ctl(L"--camera 2 mirror off");
    } else {
      ADD_FAILURE() << "the two applications were not announced on cameras 1 and 2";
    }
    recorder1.join();
    recorder2.join();
    CloseControlProgram();
  }
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Corvane\\ZOZevazor\\Camera 2");
  ASSERT_EQ(0u, recorded1.dwExitCode) << recorded1.strOutput;
  ASSERT_EQ(0u, recorded2.dwExitCode) << recorded2.strOutput;
  EXPECT_NE(std::string::npos, list.find("camera 2:\n")) << list;
  EXPECT_EQ("1", StatusValue(status1, "camera")) << status1;
  EXPECT_EQ("2", StatusValue(status2, "camera")) << status2;
  EXPECT_EQ(Narrow(pictureB), StatusValue(status1, "path")) << status1;
  EXPECT_EQ(Narrow(pictureA), StatusValue(status2, "path")) << status2;
  EXPECT_EQ("off", StatusValue(status1, "mirror")) << status1;
  EXPECT_EQ("on", StatusValue(status2, "mirror")) << status2;

  // Each recording: the start-up video, then its own camera's picture, never the other's.
  struct Expect {
    const std::wstring* avi;
    const Picture* own;
    const Picture* other;
  };
  for (const Expect& e : {Expect{&avi1, &b, &a}, Expect{&avi2, &a, &b}}) {
    SCOPED_TRACE(Narrow(*e.avi));
    AviContents c = ReadAvi(*e.avi);
    ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
    ASSERT_GE(c.frames.size(), 2u);
    EXPECT_TRUE(IsQuadrants(c, 0)) << "the first frame is not the start-up video";
    size_t own = 0, other = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      if (IsPicture(c, i, *e.own)) ++own;
      if (IsPicture(c, i, *e.other)) ++other;
    }
    EXPECT_GT(own, 0u) << "its own picture never showed";
    EXPECT_EQ(0u, other) << "the other camera's picture showed";
    EXPECT_TRUE(IsPicture(c, c.frames.size() - 1, *e.own)) << "the last frame is not its picture";
  }
}

size_t CountOurs() {
  size_t n = 0;
  for (const std::wstring& name : VideoInputDeviceNames())
    if (name.compare(0, wcslen(kCorvaneName), kCorvaneName) == 0) ++n;
  return n;
}

// ZOZctl cameras N stores the number and registers the installed filter again: the device
// list follows; a number it cannot take changes nothing.
TEST_F(CameraControl, TheCompanionSetsTheNumberOfCameras) {
  CTempDir install;
  ASSERT_FALSE(install.Path().empty());
  const std::wstring built = HostPath(CORVA_FILTER_MODULE);
  const std::wstring name = built.substr(built.find_last_of(L"\\/") + 1);
  const std::wstring installed = install / name;
  ASSERT_TRUE(CopyFileW(built.c_str(), installed.c_str(), FALSE));
  {
    InstallValue dir(Narrow(install.Path()));
    struct Refused {
      const wchar_t* arg;
      DWORD code;
    };
    for (const Refused& r : {Refused{L"0", 9}, Refused{L"5", 9}, Refused{L"-1", 9},
                             Refused{L"two", 1}, Refused{L"", 1}}) {
      RunResult out = Ctl(std::wstring(L"cameras ") + (r.arg[0] ? r.arg : L"\"\""));
      EXPECT_EQ(r.code, out.dwExitCode) << Narrow(r.arg) << ": " << out.strOutput;
      EXPECT_NE(std::string::npos, out.strOutput.find("1 to 4")) << out.strOutput;
    }
    EXPECT_EQ(1u, CountOurs()) << "a refused number changed the cameras";

    RunResult out = Ctl(L"cameras 3");
    EXPECT_EQ(0u, out.dwExitCode) << out.strOutput;
    EXPECT_EQ(3u, CountOurs());
    out = Ctl(L"cameras 1");
    EXPECT_EQ(0u, out.dwExitCode) << out.strOutput;
    EXPECT_EQ(1u, CountOurs());
    // Listing the drivers stays what it was.
    out = Ctl(L"cameras");
    EXPECT_EQ(0u, out.dwExitCode) << out.strOutput;
  }
  // The module built here is the registered one again, and the number is gone.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0,
                    KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "Cameras");
    RegCloseKey(key);
  }
  EXPECT_EQ(0u, RunProgram(RegSvr32(), L"/s " + Quote(built), 60000).dwExitCode);
}

}  // namespace
