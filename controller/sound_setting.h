// Whether a film's sound plays: the user's choice, kept under HKEY_CURRENT_USER beside the
// files played lately.
#pragma once

// A control program on a section of its own (tests) keeps its choice apart, in a subkey
// named after the section; pszSection is NULL for the camera's.
// True when nothing is stored: a film's sound plays unless the user turned it off.
bool LoadSoundSetting(const char* pszSection);
void SaveSoundSetting(const char* pszSection, bool bOn);
