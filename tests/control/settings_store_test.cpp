// The control program's stored settings: the registry values that earlier versions wrote are
// read back under the same names and kinds, for camera 1 and for a further camera, and what is
// saved is what those versions read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "controller/settings_table.h"
#include "controller/user_settings.h"

namespace {

constexpr char kKey[] = "Software\\Corvane\\ZOZevazor";
constexpr char kSection[] = "SettingsStoreTest";
constexpr char kSectionKey[] = "Software\\Corvane\\ZOZevazor\\Sections\\SettingsStoreTest";
constexpr char kCamera3Key[] =
    "Software\\Corvane\\ZOZevazor\\Sections\\SettingsStoreTest\\Camera 3";

void PutDword(const char* key, const char* name, DWORD v) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, key, name, REG_DWORD, &v, sizeof v));
}

void PutText(const char* key, const char* name, const std::string& v) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, key, name, REG_SZ, v.c_str(),
                                           static_cast<DWORD>(v.size() + 1)));
}

// The DWORD stored under name, or -1 when there is none.
long long GetDword(const char* key, const char* name) {
  DWORD v = 0, cb = sizeof v;
  if (RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &v, &cb) !=
      ERROR_SUCCESS)
    return -1;
  return v;
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Camera 1's settings lie beside the program's, whatever the section: only this test's
  // values are removed there.
  static void Clean() {
    for (const char* v : {"Repeat", "FileFit", "Mirror", "Picture", "Loop"})
      RegDeleteKeyValueA(HKEY_CURRENT_USER, kKey, v);
    RegDeleteTreeA(HKEY_CURRENT_USER, kSectionKey);
  }
};

TEST_F(SettingsStore, NothingStoredGivesTheDefaults) {
  const UserSettings u = LoadUserSettings(kSection);
  EXPECT_TRUE(u.camera.bRepeat);
  EXPECT_TRUE(u.camera.bSound);
  EXPECT_FALSE(u.camera.bMirror);
  EXPECT_FALSE(u.bLoop);
  EXPECT_EQ(corva::FILE_FIT_STRETCH, u.camera.nFileFit);
  EXPECT_EQ("", u.camera.strPicture);
  const CameraSettings k = LoadCameraSettings(3, kSection);
  EXPECT_TRUE(k.bRepeat);
  EXPECT_TRUE(k.bSound);
  EXPECT_FALSE(k.bMirror);
}

TEST_F(SettingsStore, ValuesOfEarlierVersionsAreRead) {
  // Camera 1: the sound under the section's key, the rest beside the program's loop.
  PutDword(kSectionKey, "Sound", 0);
  PutDword(kKey, "Repeat", 0);
  PutDword(kKey, "Mirror", 1);
  PutDword(kKey, "FileFit", corva::FILE_FIT_FILL);
  PutDword(kKey, "Loop", 1);
  PutText(kKey, "Picture", "C:\\pictures\\idle.bmp");
  // Camera 3: everything in its own key, its sound too.
  PutDword(kCamera3Key, "Sound", 0);
  PutDword(kCamera3Key, "Mirror", 1);
  PutDword(kCamera3Key, "FileFit", corva::FILE_FIT_BARS);

  const UserSettings u = LoadUserSettings(kSection);
  EXPECT_FALSE(u.camera.bSound);
  EXPECT_FALSE(u.camera.bRepeat);
  EXPECT_TRUE(u.camera.bMirror);
  EXPECT_TRUE(u.bLoop);
  EXPECT_EQ(corva::FILE_FIT_FILL, u.camera.nFileFit);
  EXPECT_EQ("C:\\pictures\\idle.bmp", u.camera.strPicture);

  const CameraSettings k = LoadCameraSettings(3, kSection);
  EXPECT_FALSE(k.bSound);
  EXPECT_TRUE(k.bRepeat) << "not stored: the default";
  EXPECT_TRUE(k.bMirror);
  EXPECT_EQ(corva::FILE_FIT_BARS, k.nFileFit);
  EXPECT_EQ("", k.strPicture) << "camera 1's picture is not camera 3's";
}

TEST_F(SettingsStore, ValuesOfTheWrongKindOrRangeAreIgnored) {
  PutText(kSectionKey, "Sound", "0");
  PutText(kKey, "Repeat", "0");
  PutDword(kKey, "FileFit", corva::FILE_FIT_FILL + 1);
  const UserSettings u = LoadUserSettings(kSection);
  EXPECT_TRUE(u.camera.bSound);
  EXPECT_TRUE(u.camera.bRepeat);
  EXPECT_EQ(corva::FILE_FIT_STRETCH, u.camera.nFileFit);
}

TEST_F(SettingsStore, SavedUnderTheNamesEarlierVersionsRead) {
  // The program's own key may hold a sound of the control program without a section (another
  // case's): whatever it holds stays, and this save's sound differs from it.
  const long long programSound = GetDword(kKey, "Sound");
  UserSettings u;
  u.camera.bSound = programSound == 0;
  u.camera.bRepeat = false;
  u.camera.bMirror = true;
  u.camera.nFileFit = corva::FILE_FIT_BARS;
  u.bLoop = true;
  SaveUserSettings(u, kSection);
  EXPECT_EQ(u.camera.bSound ? 1 : 0, GetDword(kSectionKey, "Sound"));
  EXPECT_EQ(programSound, GetDword(kKey, "Sound")) << "camera 1's sound stays under its section";
  EXPECT_EQ(0, GetDword(kKey, "Repeat"));
  EXPECT_EQ(1, GetDword(kKey, "Mirror"));
  EXPECT_EQ(corva::FILE_FIT_BARS, GetDword(kKey, "FileFit"));
  EXPECT_EQ(1, GetDword(kKey, "Loop"));

  CameraSettings k;
  k.bSound = false;
  k.bMirror = true;
  SaveCameraSettings(3, k, kSection);
  EXPECT_EQ(0, GetDword(kCamera3Key, "Sound"));
  EXPECT_EQ(1, GetDword(kCamera3Key, "Repeat"));
  EXPECT_EQ(1, GetDword(kCamera3Key, "Mirror"));
  EXPECT_EQ(-1, GetDword(kCamera3Key, "Loop")) << "the loop is the program's, not a camera's";
  const CameraSettings back = LoadCameraSettings(3, kSection);
  EXPECT_FALSE(back.bSound);
  EXPECT_TRUE(back.bMirror);
}

TEST(SettingsTable, VerbsAndCodesAreOneEach) {
  for (size_t i = 0; i < sizeof kSwitchSettings / sizeof kSwitchSettings[0]; ++i) {
    const SwitchSetting& row = kSwitchSettings[i];
    EXPECT_EQ(&row, FindSwitchByVerb(row.verb)) << row.verb;
    EXPECT_EQ(&row, FindSwitch(row.code)) << row.verb;
    EXPECT_NE(kFitSetting.code, row.code) << row.verb;
    for (size_t j = 0; j < i; ++j)
      EXPECT_STRNE(kSwitchSettings[j].box.label, row.box.label) << row.verb;
  }
  EXPECT_EQ(nullptr, FindSwitchByVerb("fit"));
  EXPECT_EQ(nullptr, FindSwitch(0));
}

// The fit's words are what ZOZctl takes and what its status prints, a word for each value the
// camera knows and none beyond.
TEST(SettingsTable, FitWordsAndValuesAgree) {
  for (uint32_t v = 0; v < ChoiceSetting::kCount; ++v) {
    uint32_t back = 99;
    ASSERT_NE(nullptr, kFitSetting.Word(v));
    EXPECT_TRUE(kFitSetting.Parse(kFitSetting.Word(v), &back));
    EXPECT_EQ(v, back);
  }
  EXPECT_STREQ("bars", kFitSetting.Word(corva::FILE_FIT_BARS));
  EXPECT_EQ(nullptr, kFitSetting.Word(corva::FILE_FIT_FILL + 1));
  uint32_t v = 7;
  for (const char* word : {"", "Bars", "aspect", "bars "})
    EXPECT_FALSE(kFitSetting.Parse(word, &v));
  EXPECT_EQ(7u, v);
}

}  // namespace
