/*
 * Puts the install directory into one registry view for a test and restores both views at the end.
 * The constructor saves what each view held before changing it; the destructor writes that back or
 * deletes the value.
 */
#include "tests/control/install_value.h"

#include "control/codec/install_names.h"

namespace {

// Names the view this process does not see by default: the 32-bit one for a 64-bit build.
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

HKEY OpenKey(REGSAM view) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, nullptr, 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE | view, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

void Put(HKEY key, bool set, const std::string& value) {
  if (set)
    RegSetValueExA(key, corva::kRegInstall, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
  else
    RegDeleteValueA(key, corva::kRegInstall);
}

}  // namespace

InstallValue::InstallValue(const std::string& dir, View view) {
  m_saved[0].view = 0;
  m_saved[1].view = kOtherView;
  for (int i = 0; i < 2; ++i) {
    HKEY key = OpenKey(m_saved[i].view);
    if (!key) continue;
    char old[MAX_PATH] = {};
    // One byte is held back so the text stays zero-terminated even if the stored data is not.
    DWORD cb = sizeof(old) - 1, type = 0;
    m_saved[i].had = RegQueryValueExA(key, corva::kRegInstall, nullptr, &type,
                                      reinterpret_cast<BYTE*>(old), &cb) == ERROR_SUCCESS;
    m_saved[i].old = old;
    // With kOther, i = 0 gives true == false, so that view is cleared; i = 1 gives false == false
    // and is set.
    const bool chosen = (i == 0) == (view == View::kOwn);
    Put(key, chosen && !dir.empty(), dir);
    RegCloseKey(key);
  }
}

InstallValue::~InstallValue() {
  for (const Saved& s : m_saved) {
    HKEY key = OpenKey(s.view);
    if (!key) continue;
    Put(key, s.had, s.old);
    RegCloseKey(key);
  }
}
