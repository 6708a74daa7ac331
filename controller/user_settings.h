// The control program's settings, kept for the user under HKEY_CURRENT_USER.
#pragma once

#include "controller/controller_model.h"

struct UserSettings {
  CameraSettings camera;
  bool bLoop = false;
};

// Leaves the defaults where a value is missing or of the wrong kind. pszSection: see
// sound_setting.h (the sound switch of a program for tests is kept apart).
// Camera 1's settings and the program's own (loop), where they have always been.
UserSettings LoadUserSettings(const char* pszSection);
void SaveUserSettings(const UserSettings& s, const char* pszSection);

// One camera's settings: camera 1's as above, every other camera's in a key of its own
// ("Camera K" under the program's key), its sound included.
CameraSettings LoadCameraSettings(uint32_t nCamera, const char* pszSection);
void SaveCameraSettings(uint32_t nCamera, const CameraSettings& s, const char* pszSection);
