// The switches a control program on a section of its own (tests) keeps apart for camera 1 (the
// sound: whether a film's sound plays), under HKEY_CURRENT_USER beside the files played lately.
#pragma once

struct SwitchSetting;

// Kept in a subkey named after the section; pszSection is NULL for the camera's. The row's
// default when nothing (or not a DWORD) is stored.
bool LoadSectionSwitch(const char* pszSection, const SwitchSetting& row);
void SaveSectionSwitch(const char* pszSection, const SwitchSetting& row, bool bOn);
