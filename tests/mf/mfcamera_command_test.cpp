// ZOZctl mfcamera on a system without software cameras (Wine, as Windows 10): every form says
// that it needs Windows 11, ends with its own code and changes nothing.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "mf/camera_settings.h"
#include "test_process.h"

namespace {

// The values of the camera's registry key that mfcamera writes (the twin's marker and its
// feed), in both registry views. The key's other values belong to other tests.
std::string CameraValues() {
  std::string all;
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0, KEY_READ | view, &key) !=
        ERROR_SUCCESS)
      continue;
    char name[256];
    for (DWORD i = 0;; ++i) {
      DWORD cch = sizeof name;
      if (RegEnumValueA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      if (lstrcmpiA(name, "MFCamera") != 0 && lstrcmpiA(name, "MFFeed") != 0) continue;
      all += name;
      all += ';';
    }
    RegCloseKey(key);
  }
  return all;
}

struct Invocation {
  const char* args;
  DWORD code;
  const char* says;
};

TEST(MfCameraCommand, NeedsWindows11AndChangesNothing) {
  const Invocation runs[] = {
      {"mfcamera install", 13, "needs Windows 11"},
      {"mfcamera install --feed doorcam", 13, "needs Windows 11"},
      {"mfcamera remove", 13, "needs Windows 11"},
      {"mfcamera status", 13, "supported=no"},
      {"mfcamera status", 13, "needs Windows 11"},
      {"mfcamera", 1, "takes install"},
      {"mfcamera start", 1, "takes install"},
      {"mfcamera install --feed bad\\name", 1, "a feed name"},
      {"mfcamera status extra", 1, "takes install"},
  };
  const std::string before = CameraValues();
  for (const Invocation& r : runs) {
    corva_test::ChildProcess ctl;
    ASSERT_TRUE(ctl.Start("ZOZctl.exe", r.args, true)) << r.args;
    DWORD code = 0;
    ASSERT_TRUE(ctl.Wait(60000, &code)) << r.args;
    EXPECT_EQ(r.code, code) << r.args << ": " << ctl.Output();
    EXPECT_NE(std::string::npos, ctl.Output().find(r.says)) << r.args << ": " << ctl.Output();
    EXPECT_EQ(before, CameraValues()) << r.args;
  }
  HKEY key = nullptr;
  EXPECT_NE(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{5EE20508-2ABC-489C-8CAD-6E72C768EFEC}", 0,
                          KEY_READ, &key));
  if (key) RegCloseKey(key);

  corva_test::ChildProcess help;
  ASSERT_TRUE(help.Start("ZOZctl.exe", "--help", true));
  DWORD code = 1;
  ASSERT_TRUE(help.Wait(60000, &code));
  EXPECT_EQ(0u, code);
  EXPECT_NE(std::string::npos, help.Output().find("13 mfcamera")) << help.Output();
}

// What install and remove write lands in the 64-bit view, where the 64-bit camera service and
// the control program read it, whichever bitness writes it (the setup runs a 32-bit ZOZctl),
// and the 32-bit view gets none of it.
TEST(MfCameraMarker, LivesInTheSixtyFourBitViewWhicheverProgramWritesIt) {
  char oldFeed[40] = {};
  const bool hadFeed = corva::mf::ReadCameraValue("MFFeed", RRF_RT_REG_SZ, oldFeed, sizeof oldFeed);
  ASSERT_TRUE(corva::mf::WriteCameraMarker(true, "marker-test"));
  DWORD one = 0;
  char feed[40] = {};
  EXPECT_TRUE(corva::mf::ReadCameraValue("MFCamera", RRF_RT_REG_DWORD, &one, sizeof one));
  EXPECT_EQ(1u, one);
  EXPECT_TRUE(corva::mf::ReadCameraValue("MFFeed", RRF_RT_REG_SZ, feed, sizeof feed));
  EXPECT_STREQ("marker-test", feed);
  if (sizeof(void*) == 4) {
    HKEY key = nullptr;
    DWORD cb = sizeof one;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
      EXPECT_NE(ERROR_SUCCESS, RegQueryValueExA(key, "MFCamera", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(&one), &cb));
      RegCloseKey(key);
    }
  }
  ASSERT_TRUE(corva::mf::WriteCameraMarker(false, nullptr));
  EXPECT_FALSE(corva::mf::ReadCameraValue("MFCamera", RRF_RT_REG_DWORD, &one, sizeof one));
  // The feed's name as it was.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Camera", 0,
                    KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    if (hadFeed)
      RegSetValueExA(key, "MFFeed", 0, REG_SZ, reinterpret_cast<const BYTE*>(oldFeed),
                     static_cast<DWORD>(strlen(oldFeed) + 1));
    else
      RegDeleteValueA(key, "MFFeed");
    RegCloseKey(key);
  }
}

}  // namespace
