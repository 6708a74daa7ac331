// The control program as the producer of the Media Foundation twin: with the twin installed
// (the marker in the registry's 64-bit view, CorvaTwin.exe in the install directory) it runs
// CorvaTwin on the twin's feed, shows there what the user chose, and ends it when it ends.
// The feed is read the way the twin's media source reads it.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/codec/ctrl_codec.h"
#include "control/codec/install_names.h"
#include "control/codec/mailbox_layout.h"
#include "control/control_channel.h"
#include "controller/companion_protocol.h"
#include "feed/corva_feed.h"
#include "feed/feed_section.h"
#include "mf/feed_reader.h"
#include "tests/control/install_value.h"
#include "tests/support/wait_until.h"
#include "test_process.h"

namespace {

using corva::imaging::PixelFormat;
using corva_test::ChildProcess;
using corva_test::WaitUntil;

constexpr DWORD kStartMs = 30000;
constexpr DWORD kFramesMs = 60000;

// The twin's values under the camera's key, in the 64-bit view, for the object's life.
class TwinMarker {
 public:
  // marker: the MFCamera value (none when negative).
  TwinMarker(long marker, const std::string& feed) {
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, nullptr, 0,
                    KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, &m_key, nullptr);
    Save("MFCamera", &m_marker);
    Save("MFFeed", &m_feed);
    if (marker >= 0) {
      const DWORD v = static_cast<DWORD>(marker);
      RegSetValueExA(m_key, "MFCamera", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
      RegDeleteValueA(m_key, "MFCamera");
    }
    RegSetValueExA(m_key, "MFFeed", 0, REG_SZ, reinterpret_cast<const BYTE*>(feed.c_str()),
                   static_cast<DWORD>(feed.size() + 1));
  }
  ~TwinMarker() {
    Restore("MFCamera", m_marker);
    Restore("MFFeed", m_feed);
    RegCloseKey(m_key);
  }

 private:
  struct Saved {
    bool had = false;
    DWORD type = 0;
    std::vector<BYTE> bytes;
  };
  void Save(const char* name, Saved* s) {
    DWORD cb = 0;
    if (RegQueryValueExA(m_key, name, nullptr, &s->type, nullptr, &cb) != ERROR_SUCCESS) return;
    s->bytes.resize(cb);
    s->had =
        RegQueryValueExA(m_key, name, nullptr, &s->type, s->bytes.data(), &cb) == ERROR_SUCCESS;
  }
  void Restore(const char* name, const Saved& s) {
    if (s.had)
      RegSetValueExA(m_key, name, 0, s.type, s.bytes.data(), static_cast<DWORD>(s.bytes.size()));
    else
      RegDeleteValueA(m_key, name);
  }
  HKEY m_key = nullptr;
  Saved m_marker, m_feed;
};

std::string RunCtl(const std::string& args, DWORD* pCode = nullptr) {
  ChildProcess ctl;
  DWORD code = 0xFFFFFFFF;
  std::string out;
  if (ctl.Start("ZOZctl.exe", args, true)) ctl.Wait(kStartMs, &code);
  for (char c : ctl.Output())
    if (c != '\r') out += c;
  if (pCode) *pCode = code;
  return out;
}

// One value of "key=value" lines.
std::string Value(const std::string& text, const std::string& key) {
  const std::string start = key + "=";
  size_t at = text.compare(0, start.size(), start) == 0 ? 0 : text.find("\n" + start);
  if (at == std::string::npos) return std::string();
  if (at) ++at;
  const size_t end = text.find('\n', at);
  return text.substr(at + start.size(), end == std::string::npos ? end : end - at - start.size());
}

// The CorvaTwin processes that a process started.
std::vector<DWORD> TwinsOf(DWORD parent) {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32 pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
    if (pe.th32ParentProcessID == parent && lstrcmpiW(pe.szExeFile, L"CorvaTwin.exe") == 0)
      out.push_back(pe.th32ProcessID);
  CloseHandle(snap);
  return out;
}

bool Ended(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// A solid 64 x 48 picture, as a 24-bit BMP that the camera's still source decodes.
std::string SolidPicture(const char* name, BYTE r, BYTE g, BYTE b) {
  char dir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, dir);
  const std::string path = std::string(dir) + name + std::to_string(GetCurrentProcessId()) + ".bmp";
  const int w = 64, h = 48, stride = w * 3;
  BITMAPFILEHEADER fh = {};
  BITMAPINFOHEADER ih = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + stride * h;
  ih.biSize = sizeof ih;
  ih.biWidth = w;
  ih.biHeight = h;
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  std::vector<BYTE> bits(static_cast<size_t>(stride) * h);
  for (size_t i = 0; i + 2 < bits.size(); i += 3) {
    bits[i] = b;
    bits[i + 1] = g;
    bits[i + 2] = r;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  std::fwrite(&fh, sizeof fh, 1, f);
  std::fwrite(&ih, sizeof ih, 1, f);
  std::fwrite(bits.data(), bits.size(), 1, f);
  std::fclose(f);
  return path;
}

struct Rgb {
  int r = -1, g = -1, b = -1;
};

bool Near(const Rgb& a, BYTE r, BYTE g, BYTE b) {
  auto close = [](int x, int y) { return x - y <= 24 && y - x <= 24; };
  return close(a.r, r) && close(a.g, g) && close(a.b, b);
}

// The twin's feed as its media source reads it: 320 x 240 RGB32 frames.
class TwinFeed {
 public:
  explicit TwinFeed(const std::string& name)
      : m_reader(name.c_str()), m_bits(static_cast<size_t>(kW) * kH * 4) {
    m_pic.format = PixelFormat::kRgb32;
    m_pic.width = kW;
    m_pic.height = kH;
    m_pic.plane[0] = m_bits.data();
    m_pic.stride[0] = kW * 4;
  }
  // True once a frame came whose centre and corners are all of one colour near r, g, b.
  bool Shows(BYTE r, BYTE g, BYTE b, DWORD timeoutMs = kFramesMs) {
    return WaitUntil(timeoutMs, [&] {
      if (m_reader.Read(m_pic) != corva::mf::CFeedReader::Take::kNewFrame) return false;
      m_last = At(kW / 2, kH / 2);
      return Near(m_last, r, g, b) && Near(At(8, 8), r, g, b) && Near(At(kW - 8, kH - 8), r, g, b);
    });
  }
  bool AnyFrame(DWORD timeoutMs = kFramesMs) {
    return WaitUntil(
        timeoutMs, [&] { return m_reader.Read(m_pic) == corva::mf::CFeedReader::Take::kNewFrame; });
  }
  DWORD Producer() const { return m_reader.ProducerId(); }
  const Rgb& Last() const { return m_last; }

 private:
  static constexpr int kW = 320, kH = 240;
  Rgb At(int x, int y) const {
    const BYTE* p = m_bits.data() + (static_cast<size_t>(y) * kW + x) * 4;
    return Rgb{p[2], p[1], p[0]};
  }
  corva::mf::CFeedReader m_reader;
  std::vector<BYTE> m_bits;
  corva::imaging::Picture m_pic;
  Rgb m_last;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// An install directory of the test's own that holds CorvaTwin.exe and no control program: a
// camera that another test makes meanwhile would start a control program it found there.
class TwinDirectory {
 public:
  TwinDirectory() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    m_dir = std::string(temp) + "corva-twin-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(m_dir.c_str(), nullptr);
    CopyFileA((corva_test::ModuleDir() + "CorvaTwin.exe").c_str(), Program().c_str(), FALSE);
  }
  ~TwinDirectory() {
    DeleteFileA(Program().c_str());
    RemoveDirectoryA(m_dir.c_str());
  }
  const std::string& Path() const { return m_dir; }
  std::string Program() const { return m_dir + "CorvaTwin.exe"; }

 private:
  std::string m_dir;
};

// One control program on a section of its own, with the install directory at one that holds
// CorvaTwin.exe unless the case gives another.
class TwinProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_section = corva_test::UniqueSectionName("twin");
    m_feed = "twin-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(GetTickCount() % 100000);
    ASSERT_EQ(1, m_view.Open(m_section.c_str(), corva::kSectionSize));
  }
  void Install(long marker, const std::string& dir) {
    m_install = std::make_unique<InstallValue>(dir);
    m_marker = std::make_unique<TwinMarker>(marker, m_feed);
  }
  bool StartProgram() {
    m_program = std::make_unique<ChildProcess>();
    if (!m_program->Start("ZOZevazor.exe", "--section " + m_section)) return false;
    // Started once the companion finds it.
    return WaitUntil(kStartMs, [&] {
      DWORD code = 0;
      RunCtl(Ctl("twin status"), &code);
      return code == 0;
    });
  }
  std::string Ctl(const std::string& args) const { return "--section " + m_section + " " + args; }
  std::string Status() const { return RunCtl(Ctl("twin status")); }
  void TearDown() override {
    if (m_program && m_program->Running()) m_program->Terminate();
  }

  std::string m_section, m_feed;
  TwinDirectory m_twinDir;
  CSharedMemory m_view;
  std::unique_ptr<InstallValue> m_install;
  std::unique_ptr<TwinMarker> m_marker;
  std::unique_ptr<ChildProcess> m_program;
};

TEST_F(TwinProducer, InstalledTheControlProgramRunsOneTwinFromTheInstallDirectory) {
  Install(1, m_twinDir.Path());
  TwinFeed feed(m_feed);
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(feed.AnyFrame()) << "no frame came into the twin's feed";

  // The producer is the CorvaTwin of the install directory, a child of the control program.
  const DWORD twin = feed.Producer();
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, twin);
  ASSERT_NE(nullptr, h);
  char image[MAX_PATH] = {};
  DWORD cch = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameA(h, 0, image, &cch));
  CloseHandle(h);
  EXPECT_EQ(0, lstrcmpiA(image, m_twinDir.Program().c_str())) << image;
  EXPECT_EQ(std::vector<DWORD>{twin}, TwinsOf(m_program->Id()));

  const std::string status = Status();
  EXPECT_EQ("yes", Value(status, "installed")) << status;
  EXPECT_EQ("yes", Value(status, "running")) << status;
  EXPECT_EQ(std::to_string(twin), Value(status, "pid")) << status;
  EXPECT_EQ(m_feed, Value(status, "feed")) << status;
  // No choice yet: the idle picture.
  EXPECT_EQ("picture", Value(status, "source")) << status;

  // A while later it is still the one twin, started once.
  Sleep(3000);
  EXPECT_EQ(std::vector<DWORD>{twin}, TwinsOf(m_program->Id()));
  EXPECT_EQ("1", Value(Status(), "starts"));
}

struct NotInstalled {
  const char* name;
  long marker;
  bool twinInDirectory;
};

class TwinNotInstalled : public TwinProducer, public testing::WithParamInterface<NotInstalled> {};

TEST_P(TwinNotInstalled, NothingStartsAndTheProgramRuns) {
  // A directory without CorvaTwin.exe.
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  Install(GetParam().marker, GetParam().twinInDirectory ? m_twinDir.Path() : temp);
  ASSERT_TRUE(StartProgram());
  // Long enough for the installation to be looked at twice.
  Sleep(5000);
  EXPECT_TRUE(TwinsOf(m_program->Id()).empty());
  corva::FeedView view;
  EXPECT_FALSE(corva::MapFeedForReading(m_feed.c_str(), &view)) << "somebody sends into the feed";
  corva::UnmapFeed(&view);
  const std::string status = Status();
  EXPECT_EQ("no", Value(status, "installed")) << status;
  EXPECT_EQ("no", Value(status, "running")) << status;
  EXPECT_TRUE(m_program->Running());
}

INSTANTIATE_TEST_SUITE_P(Cases, TwinNotInstalled,
                         testing::Values(NotInstalled{"NoMarker", -1, true},
                                         NotInstalled{"MarkerZero", 0, true},
                                         NotInstalled{"NoProgramInTheDirectory", 1, false}),
                         [](const testing::TestParamInfo<NotInstalled>& i) {
                           return std::string(i.param.name);
                         });

// A window of one colour over a part of the screen, for the screen's area.
class ColourWindow {
 public:
  ColourWindow(const RECT& rc, COLORREF colour) {
    m_brush = CreateSolidBrush(colour);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = m_brush;
    wc.lpszClassName = "CorvaTwinTestColour";
    RegisterClassA(&wc);
    m_hwnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, "", WS_POPUP,
                             rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, nullptr,
                             nullptr, wc.hInstance, nullptr);
    ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(m_hwnd);
  }
  ~ColourWindow() {
    DestroyWindow(m_hwnd);
    DeleteObject(m_brush);
  }
  // Paints while the twin grabs it.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }

 private:
  HBRUSH m_brush = nullptr;
  HWND m_hwnd = nullptr;
};

TEST_F(TwinProducer, WhatTheUserChoosesForTheTwinShowsInItsFeed) {
  Install(1, m_twinDir.Path());
  const std::string red = SolidPicture("twin-red", 200, 30, 30);
  const std::string blue = SolidPicture("twin-blue", 30, 40, 210);
  TwinFeed feed(m_feed);
  ASSERT_TRUE(StartProgram());

  DWORD code = 1;
  RunCtl(Ctl("twin file \"" + red + "\""), &code);
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(feed.Shows(200, 30, 30)) << feed.Last();
  std::string status = Status();
  EXPECT_EQ("file", Value(status, "source")) << status;
  EXPECT_EQ(red, Value(status, "path")) << status;

  RunCtl(Ctl("twin file \"" + blue + "\""), &code);
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(feed.Shows(30, 40, 210)) << feed.Last();

  // An area of the screen that a window of one colour covers.
  const RECT area = {40, 40, 360, 280};
  ColourWindow window(area, RGB(20, 190, 60));
  RunCtl(Ctl("twin screen rect 40 40 360 280 --fit stretch"), &code);
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(WaitUntil(kFramesMs, [&] {
    window.Pump();
    return feed.Shows(20, 190, 60, 200);
  })) << feed.Last();
  EXPECT_EQ("screen", Value(Status(), "source"));

  // Each choice replaced the twin: one runs.
  EXPECT_TRUE(WaitUntil(kStartMs, [&] { return TwinsOf(m_program->Id()).size() == 1; }));

  // What it refuses changes nothing.
  RunCtl(Ctl("twin file C:\\no\\such\\file.avi"), &code);
  EXPECT_EQ(8u, code);
  RunCtl(Ctl("twin camera 0"), &code);
  EXPECT_EQ(1u, code);
  EXPECT_EQ("screen", Value(Status(), "source"));
  DeleteFileA(red.c_str());
  DeleteFileA(blue.c_str());
}

// The choice made for an application's camera goes to the twin too, and is kept for the next
// start of the control program.
TEST_F(TwinProducer, FollowsTheCamerasChoiceAndKeepsItAcrossARestart) {
  Install(1, m_twinDir.Path());
  const std::string green = SolidPicture("twin-green", 40, 200, 40);
  TwinFeed feed(m_feed);
  // The pin's side of one slot: an application that announced itself.
  CControlChannel pin(FALSE, 0, m_section.c_str());
  ASSERT_TRUE(pin.IsConnected());
  uint8_t host[corva::kNotifyHostSize], state[corva::kNotifyStateSize];
  corva::StateReport r;
  r.source = corva::STATE_SOURCE_PICTURE;
  r.pid = GetCurrentProcessId();
  corva::EncodeNotifyHost("C:\\Apps\\meeting.exe", host, sizeof host);
  corva::EncodeNotifyState(r, state, sizeof state);
  for (const auto& m : {std::make_pair(host, sizeof host), std::make_pair(state, sizeof state)}) {
    corva::CTRLMSG* msg = CControlChannel::AllocMessage(1, static_cast<DWORD>(m.second));
    std::memcpy(msg, m.first, m.second);
    pin.Post(msg);
  }
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(WaitUntil(kStartMs, [&] {
    pin.Flush();
    return pin.PendingCount() == 0 && RunCtl(Ctl("list")).find("meeting.exe") != std::string::npos;
  }));

  DWORD code = 1;
  RunCtl(Ctl("play \"" + green + "\""), &code);
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(feed.Shows(40, 200, 40)) << feed.Last();

  // The control program quits: its twin goes with it.
  const DWORD twin = feed.Producer();
  RunCtl(Ctl("quit"), &code);
  EXPECT_EQ(0u, code);
  EXPECT_TRUE(WaitUntil(kStartMs, [&] { return !m_program->Running(); }));
  EXPECT_TRUE(WaitUntil(kStartMs, [&] { return Ended(twin); })) << "the twin outlived its program";

  // Started again, it shows the same.
  ASSERT_TRUE(StartProgram());
  EXPECT_TRUE(feed.Shows(40, 200, 40)) << feed.Last();
  EXPECT_EQ(green, Value(Status(), "path"));
  DeleteFileA(green.c_str());
}

// However the control program ends, the twin does not outlive it.
TEST_F(TwinProducer, ATwinEndsWhenItsProgramIsKilled) {
  Install(1, m_twinDir.Path());
  TwinFeed feed(m_feed);
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(feed.AnyFrame());
  const DWORD twin = feed.Producer();
  ASSERT_NE(0u, twin);
  m_program->Terminate();
  EXPECT_TRUE(WaitUntil(kStartMs, [&] { return Ended(twin); })) << "the twin outlived its program";
}

// Removing the twin (the marker goes) stops its producer; installing it again starts one.
TEST_F(TwinProducer, FollowsTheInstallationWhileItRuns) {
  Install(1, m_twinDir.Path());
  TwinFeed feed(m_feed);
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(feed.AnyFrame());
  const DWORD twin = feed.Producer();
  m_marker.reset();
  m_marker = std::make_unique<TwinMarker>(-1, m_feed);
  EXPECT_TRUE(WaitUntil(kStartMs, [&] { return Ended(twin); }));
  EXPECT_EQ("no", Value(Status(), "running"));
  m_marker.reset();
  m_marker = std::make_unique<TwinMarker>(1, m_feed);
  EXPECT_TRUE(WaitUntil(kStartMs, [&] { return TwinsOf(m_program->Id()).size() == 1; }));
}

}  // namespace

namespace {

// The feed list (ZOZctl feeds, and the control program's list of sources) names the feeds of
// the global namespace too, where the twin's media source makes its feed's section: with the
// producer that sends into it, or none, and each name once.
TEST(FeedList, ShowsTheFeedsOfTheGlobalNamespace) {
  const std::string tag = std::to_string(GetCurrentProcessId());
  const std::string sent = "global-sent-" + tag, idle = "global-idle-" + tag;
  HANDLE a = corva::CreateReaderFeedSection(sent.c_str());
  HANDLE b = corva::CreateReaderFeedSection(idle.c_str());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  corva_feed* feed = nullptr;
  ASSERT_EQ(CORVA_FEED_OK, corva_feed_open(sent.c_str(), 64, 48, CORVA_FEED_NV12, 15, &feed));
  const std::vector<BYTE> frame(64 * 48 * 3 / 2, 128);
  ASSERT_EQ(CORVA_FEED_OK, corva_feed_send(feed, frame.data(), frame.size(), -1));
  DWORD code = 1;
  const std::string out = RunCtl("feeds", &code);
  EXPECT_EQ(0u, code) << out;
  EXPECT_NE(std::string::npos,
            out.find(sent + ": 64x48@15:NV12 from twin_producer_tests.exe (pid " + tag + ")"))
      << out;
  EXPECT_NE(std::string::npos, out.find(idle + ": no producer")) << out;
  EXPECT_EQ(out.find(sent + ":"), out.rfind(sent + ":")) << out;
  corva_feed_close(feed);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(std::string::npos, RunCtl("feeds").find(sent)) << "a section nobody holds is gone";
}

}  // namespace
