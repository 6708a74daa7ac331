/*
 * Keeps a short list of file paths, newest first, stored in the current user's registry as
 * Recent0, Recent1 and so on. Load rebuilds the list from those values, drops paths that no longer
 * name a file, and appends the camera's own last file from the local machine key if it is new and
 * there is room. Add changes only the list in memory, so Save must follow for the change to last.
 */
#include "controller/recent_files.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "control/codec/install_names.h"

namespace {

constexpr char kRecentKey[] = "Software\\Corvane\\ZOZevazor";

bool ReadString(HKEY hKey, const char* pszValue, std::string* pOut) {
  char buf[MAX_PATH + 1] = {};
  DWORD cb = MAX_PATH;  // leaves room for a zero the value may lack
  DWORD type = 0;
  if (RegQueryValueExA(hKey, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  // The stored string may lack its terminator, so a zero goes right after the bytes read: 5 bytes
  // end at buf[5].
  buf[cb < MAX_PATH ? cb : MAX_PATH] = 0;
  *pOut = buf;
  return !pOut->empty();
}

// A path worth offering again: it still names a file, and no character of it was lost on
// its way through the code page.
bool Usable(const std::string& path) {
  return path.find('?') == std::string::npos &&
         GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void CRecentFiles::Load() {
  m_items.clear();
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRecentKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    for (size_t i = 0; i < kMax; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Recent%u", static_cast<unsigned>(i));
      std::string path;
      // A skipped entry leaves no gap: with Recent0 unusable, Recent1 becomes item 0.
      if (ReadString(hKey, name, &path) && Usable(path)) m_items.push_back(path);
    }
    RegCloseKey(hKey);
  }
  // The camera remembers the last file it played.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    std::string last;
    if (ReadString(hKey, corva::kRegPlayFile, &last) && Usable(last) &&
        std::find(m_items.begin(), m_items.end(), last) == m_items.end() && m_items.size() < kMax)
      m_items.push_back(last);
    RegCloseKey(hKey);
  }
}

void CRecentFiles::Save() const {
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRecentKey, 0, nullptr, 0, KEY_WRITE, nullptr, &hKey,
                      nullptr) != ERROR_SUCCESS)
    return;
  for (size_t i = 0; i < kMax; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Recent%u", static_cast<unsigned>(i));
    // The size includes the terminating zero. Values past the end of the list are deleted, or the
    // next Load would bring back old entries.
    if (i < m_items.size())
      RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_items[i].c_str()),
                     static_cast<DWORD>(m_items[i].size() + 1));
    else
      RegDeleteValueA(hKey, name);
  }
  RegCloseKey(hKey);
}

void CRecentFiles::Add(const std::string& path) {
  if (path.empty()) return;
  // Removing an equal path first avoids duplicates: adding b to a, b, c gives b, a, c.
  m_items.erase(std::remove(m_items.begin(), m_items.end(), path), m_items.end());
  m_items.insert(m_items.begin(), path);
  if (m_items.size() > kMax) m_items.resize(kMax);
}
