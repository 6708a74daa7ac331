// CorvaRecord against video input devices: the list, a device without a capture pin, and
// the Corvane camera itself once its module is registered in the prefix.
#include <gtest/gtest.h>

#include <dshow.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const CLSID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  for (const std::wstring& n : names)
    if (n == name) return true;
  return false;
}

// Registers a filter of the platform under a name of our own in the video input category;
// it binds like a device but has no capture pin.
class CStandInDevice {
 public:
  CStandInDevice(const std::wstring& name, REFCLSID clsid) : m_name(name), m_clsid(clsid) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(&m_pMapper));
    if (FAILED(m_hr)) return;
    REGFILTER2 rf{};
    rf.dwVersion = 1;
    rf.dwMerit = MERIT_DO_NOT_USE;
    rf.cPins = 0;
    m_hr = m_pMapper->RegisterFilter(m_clsid, m_name.c_str(), nullptr,
                                     &CLSID_VideoInputDeviceCategory, m_name.c_str(), &rf);
  }
  ~CStandInDevice() {
    if (m_pMapper) {
      if (SUCCEEDED(m_hr))
        m_pMapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, m_name.c_str(), m_clsid);
      m_pMapper->Release();
    }
    CoUninitialize();
  }
  HRESULT Result() const { return m_hr; }

 private:
  std::wstring m_name;
  CLSID m_clsid;
  IFilterMapper2* m_pMapper = nullptr;
  HRESULT m_hr = E_FAIL;
};

TEST(Devices, ListShowsTheCategoryAndAStandInWithoutCapturePinIsRefused) {
  // An empty category answers S_FALSE without an enumerator; the list says so.
  std::vector<std::wstring> before = VideoInputDeviceNames();
  RunResult r = RunRecorder(L"--list");
  ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
  if (before.empty() && VideoInputDeviceNames().empty()) {
    EXPECT_NE(std::string::npos, r.strOutput.find("No video input devices.")) << r.strOutput;
  }
  for (const std::wstring& name : before)
    EXPECT_NE(std::string::npos, r.strOutput.find(Narrow(name))) << Narrow(name) << r.strOutput;

  const std::wstring standIn = L"Stand-in \x66FF\x8EAB camera";  // 替身
  {
    CStandInDevice device(standIn, kClsidNullRenderer);
    ASSERT_EQ(S_OK, device.Result()) << std::hex << device.Result();
    ASSERT_TRUE(Contains(VideoInputDeviceNames(), standIn));

    r = RunRecorder(L"--list");
    ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
    EXPECT_NE(std::string::npos, r.strOutput.find("Video input devices:")) << r.strOutput;
    EXPECT_NE(std::string::npos, r.strOutput.find("  " + Narrow(standIn))) << r.strOutput;

    CTempDir tmp;
    r = RunRecorder(L"--device " + Quote(standIn) + L" --seconds 1 --out " + Quote(tmp / L"x.avi"));
    EXPECT_EQ(4u, r.dwExitCode) << r.strOutput;
    EXPECT_NE(std::string::npos, r.strOutput.find("Device: " + Narrow(standIn))) << r.strOutput;
    EXPECT_NE(std::string::npos, r.strOutput.find("no video capture pin")) << r.strOutput;
  }
  EXPECT_FALSE(Contains(VideoInputDeviceNames(), standIn));
}

// Points the camera's install directory (HKLM\Software\Corvane\Camera, "Install") at a
// directory for the object's life and puts the previous value back afterwards.
class CInstallDirectory {
 public:
  explicit CInstallDirectory(const std::wstring& dir) {
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr) != ERROR_SUCCESS) {
      m_key = nullptr;
      return;
    }
    char old[MAX_PATH] = {};
    DWORD cb = sizeof(old) - 1, type = 0;
    m_bHadValue = RegQueryValueExA(m_key, "Install", nullptr, &type, reinterpret_cast<BYTE*>(old),
                                   &cb) == ERROR_SUCCESS;
    m_old = old;
    std::string value = Narrow(dir) + "\\";
    m_bSet =
        RegSetValueExA(m_key, "Install", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  }
  ~CInstallDirectory() {
    if (!m_key) return;
    if (m_bHadValue)
      RegSetValueExA(m_key, "Install", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_old.c_str()),
                     static_cast<DWORD>(m_old.size() + 1));
    else
      RegDeleteValueA(m_key, "Install");
    RegCloseKey(m_key);
  }
  CInstallDirectory(const CInstallDirectory&) = delete;
  CInstallDirectory& operator=(const CInstallDirectory&) = delete;
  bool Ok() const { return m_bSet; }

 private:
  HKEY m_key = nullptr;
  bool m_bHadValue = false, m_bSet = false;
  std::string m_old;
};

// The Corvane camera end to end: CorvaRecord opens it through its moniker and records it.
// When the device is not in the prefix yet, the module built here is registered with
// regsvr32 for the suite's life; without a module that registers, the tests are skipped.
class CorvaneCamera : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_skip.clear();
    if (Contains(VideoInputDeviceNames(), kCorvaneName)) return;
#ifdef CORVA_FILTER_MODULE
    const std::wstring module = HostPath(CORVA_FILTER_MODULE);
    if (GetFileAttributesW(module.c_str()) == INVALID_FILE_ATTRIBUTES) {
      s_skip = "CorvaCap.AX is not built (" + Narrow(module) + ")";
      return;
    }
    RunResult r = RunProgram(RegSvr32(), L"/s " + Quote(module), 60000);
    if (r.dwExitCode != 0 || !Contains(VideoInputDeviceNames(), kCorvaneName)) {
      s_skip = "regsvr32 CorvaCap.AX did not register the device (exit code " +
               std::to_string(r.dwExitCode) + ")";
      return;
    }
    s_registered = module;
#else
    s_skip = "CorvaCap.AX is not part of this build and the device is not registered";
#endif
  }
  static void TearDownTestSuite() {
    if (!s_registered.empty()) RunProgram(RegSvr32(), L"/s /u " + Quote(s_registered), 60000);
    s_registered.clear();
  }
  void SetUp() override {
    if (!s_skip.empty())
      GTEST_SKIP() << Narrow(kCorvaneName) << " is not registered in this prefix: " << s_skip;
  }

  static std::string s_skip;
  static std::wstring s_registered;
};

std::string CorvaneCamera::s_skip;
std::wstring CorvaneCamera::s_registered;

// The camera plays the start-up picture of its install directory through the platform's
// graph, whatever the file holds: a "bg.jpg" that is the quadrants video makes it stream
// frames of known content.
TEST_F(CorvaneCamera, RecordsAVideoWhoseCountersAgreeWithTheFile) {
  CTempDir install;
  ASSERT_TRUE(CopyFileW(AssetPath(L"quadrants.avi").c_str(), (install / L"bg.jpg").c_str(), FALSE));
  CInstallDirectory dir(install.Path());
  ASSERT_TRUE(dir.Ok());

  CTempDir tmp;
  const std::wstring avi = tmp / L"camera.avi", pngs = tmp / L"png";
  RunResult r = RunRecorder(L"--seconds 6 --out " + Quote(avi) + L" --png-dir " + Quote(pngs) +
                            L" --png-count 3");
  ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
  EXPECT_NE(std::string::npos, r.strOutput.find("Device: " + Narrow(kCorvaneName))) << r.strOutput;
  EXPECT_NE(std::string::npos, r.strOutput.find("Format: 320 x 240, 24 bits, RGB24"))
      << r.strOutput;
  EXPECT_EQ(std::string::npos, r.strOutput.find("out of order")) << r.strOutput;

  const long received = Counter(r.strOutput, "Frames received");
  const long written = Counter(r.strOutput, "Frames written");
  const long lost = Counter(r.strOutput, "Frames lost");
  const long delivered = Counter(r.strOutput, "Frames delivered");
  EXPECT_GE(written, 5) << r.strOutput;
  EXPECT_EQ(received, written + lost) << r.strOutput;
  // Every sample the pin delivered went through the Sample Grabber.
  EXPECT_EQ(delivered, received) << r.strOutput;
  EXPECT_GE(Counter(r.strOutput, "Frames dropped"), 0) << r.strOutput;

  AviContents c = ReadAvi(avi);
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  EXPECT_EQ(written, c.nLength);
  ASSERT_EQ("", AviFormatMismatch(c, 320, 240, 15.0));
  for (size_t i = 0; i < c.frames.size(); ++i)
    EXPECT_EQ("", QuadrantMismatch(c.bmi, c.frames[i], 16)) << "frame " << i;
  EXPECT_EQ(S_OK, ReadPicture(pngs + L"\\contact_sheet.png").hr);
}

// A still picture is one frame from its source; the camera sends it every frame interval,
// so that 6 s of recording hold 90 frames of it.
TEST_F(CorvaneCamera, ShowsTheStartUpPicture) {
  CInstallDirectory dir(HostPath(CORVA_ASSETS_DIR));
  ASSERT_TRUE(dir.Ok());
  CTempDir tmp;
  const std::wstring avi = tmp / L"camera.avi";
  RunResult r = RunRecorder(L"--seconds 6 --quiet --out " + Quote(avi));
  ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
  AviContents c = ReadAvi(avi);
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  ASSERT_GT(c.nLength, 0);
  EXPECT_EQ(90, c.nLength);
  for (size_t i = 1; i < c.frames.size(); ++i)
    ASSERT_TRUE(c.frames[i] == c.frames[0]) << "frame " << i << " is not the picture again";
  // bg.jpg: a blue field (16,64,160) with a lighter band (32,96,208) across the middle.
  Rgb field = DibPixel(c.bmi, c.frames[0], 20, 30);
  EXPECT_TRUE(Near({16, 64, 160}, field, 24)) << ToString(field);
  Rgb band = DibPixel(c.bmi, c.frames[0], 20, 120);
  EXPECT_TRUE(Near({32, 96, 208}, band, 24)) << ToString(band);
}

}  // namespace

namespace {

// --list names the camera's formats as --format takes them; one of them, chosen, is what the
// recording holds, and a format the camera does not offer is refused with the list.
TEST_F(CorvaneCamera, ListsItsFormatsAndRecordsTheOneChosen) {
  CTempDir install;
  ASSERT_TRUE(CopyFileW(AssetPath(L"quadrants.avi").c_str(), (install / L"bg.jpg").c_str(), FALSE));
  CInstallDirectory dir(install.Path());
  ASSERT_TRUE(dir.Ok());
  RunResult r = RunRecorder(L"--list");
  ASSERT_EQ(0u, r.dwExitCode) << r.strOutput;
  const size_t at = r.strOutput.find(Narrow(kCorvaneName));
  ASSERT_NE(std::string::npos, at) << r.strOutput;
  std::vector<std::string> formats;
  size_t line = r.strOutput.find('\n', at);
  while (line != std::string::npos && r.strOutput.compare(line + 1, 4, "    ") == 0) {
    size_t end = r.strOutput.find('\n', line + 1);
    std::string f = r.strOutput.substr(line + 5, end - line - 5);
    while (!f.empty() && (f.back() == '\r' || f.back() == ' ')) f.pop_back();
    formats.push_back(f);
    line = end;
  }
  ASSERT_FALSE(formats.empty()) << r.strOutput;
  EXPECT_NE(formats.end(), std::find(formats.begin(), formats.end(), "320x240@15:RGB24"))
      << r.strOutput;
  // The last RGB one listed (the recorder writes RGB only), not the default when there are
  // several.
  std::string chosen;
  for (const std::string& f : formats)
    if (f.find(":RGB") != std::string::npos) chosen = f;
  ASSERT_FALSE(chosen.empty()) << r.strOutput;
  long w = 0, h = 0;
  ASSERT_EQ(2, sscanf(chosen.c_str(), "%ldx%ld", &w, &h)) << chosen;

  CTempDir tmp;
  r = RunRecorder(L"--format " + Widen(chosen) + L" --seconds 1 --out " + Quote(tmp / L"f.avi"));
  ASSERT_EQ(0u, r.dwExitCode) << chosen << "\n" << r.strOutput;
  EXPECT_NE(std::string::npos,
            r.strOutput.find("Recorded: " + std::to_string(w) + " x " + std::to_string(h)))
      << r.strOutput;
  AviContents c = ReadAvi(tmp / L"f.avi");
  ASSERT_EQ(S_OK, c.hr) << std::hex << c.hr;
  EXPECT_EQ(w, c.bmi.biWidth);

  r = RunRecorder(L"--format 7x5@3:RGB24 --seconds 1 --out " + Quote(tmp / L"g.avi"));
  EXPECT_EQ(4u, r.dwExitCode) << r.strOutput;
  EXPECT_NE(std::string::npos, r.strOutput.find("does not offer 7x5@3:RGB24")) << r.strOutput;
  EXPECT_NE(std::string::npos, r.strOutput.find("  320x240@15:RGB24")) << r.strOutput;
  r = RunRecorder(L"--format wide");
  EXPECT_EQ(2u, r.dwExitCode) << r.strOutput;
}

}  // namespace
