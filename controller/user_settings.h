// The control program's settings, kept for the user under HKEY_CURRENT_USER.
#pragma once

#include "controller/controller_model.h"

struct UserSettings {
  CameraSettings camera;
  bool bLoop = false;
};

// Leaves the defaults where a value is missing or of the wrong kind. pszSection: see
// sound_setting.h (the sound switch of a program for tests is kept apart).
UserSettings LoadUserSettings(const char* pszSection);
void SaveUserSettings(const UserSettings& s, const char* pszSection);
