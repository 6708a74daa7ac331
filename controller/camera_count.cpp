/*
 * Stores a camera count in the machine's registry and then runs regsvr32 on the installed filters
 * so that they register again. SetCameraCount writes the number first and goes on only if that
 * succeeded. For each filter, ReadInstall finds the folder in the matching registry view and
 * RunRegsvr32 picks the tool by the module's bitness. The first failed registration ends the run,
 * with the number already stored.
 */
#include "controller/camera_count.h"

#include "control/codec/cameras.h"
#include "control/codec/install_names.h"

namespace {

bool ReadInstall(REGSAM view, std::string* pDir) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, KEY_QUERY_VALUE | view, &key) !=
      ERROR_SUCCESS)
    return false;
  char dir[MAX_PATH + 1] = {};
  // cb leaves out the last byte of the zeroed buffer, so a value stored without its terminating
  // null still ends in one.
  DWORD type = 0, cb = MAX_PATH;
  const LONG rc =
      RegQueryValueExA(key, corva::kRegInstall, nullptr, &type, reinterpret_cast<BYTE*>(dir), &cb);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ || !dir[0]) return false;
  *pDir = dir;
  if (pDir->back() != '\\') *pDir += '\\';
  return true;
}

bool Wow64() {
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// A 4-byte pointer alone does not settle it: a 32-bit process runs under WOW64 only on 64-bit
// Windows.
bool Is64BitWindows() { return sizeof(void*) == 8 || Wow64(); }

// regsvr32 of the module's bitness, run to its end without a window; its exit code, or the
// error of starting it.
DWORD RunRegsvr32(const std::string& module, bool b64) {
  char dir[MAX_PATH] = {};
  // A 32-bit program on 64-bit Windows finds the 32-bit tools in the WOW64 directory, and
  // the 64-bit ones in the system directory once its redirection is off.
  const bool wow = Wow64();
  const UINT n =
      !b64 && wow ? GetSystemWow64DirectoryA(dir, MAX_PATH) : GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return GetLastError();
  std::string cmd = std::string("\"") + dir + "\\regsvr32.exe\" /s \"" + module + "\"";
  PVOID redirection = nullptr;
  // Redirection is switched per thread, so it is restored right after the start, before either
  // return.
  const bool off = b64 && wow && Wow64DisableWow64FsRedirection(&redirection);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &si, &pi);
  // Read before the revert call, which could replace the thread's last error.
  const DWORD error = started ? 0 : GetLastError();
  if (off) Wow64RevertWow64FsRedirection(redirection);
  if (!started) return error;
  // The wait ends after two minutes at most; a process still running then yields STILL_ACTIVE
  // (259), which the caller counts as a failure.
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace

CameraCountOutcome SetCameraCount(uint32_t nCameras) {
  CameraCountOutcome out;
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    const DWORD value = nCameras;
    rc = RegSetValueExA(key, corva::kRegCameras, 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) {
    out.result =
        rc == ERROR_ACCESS_DENIED ? CameraCountResult::kNeedsAdmin : CameraCountResult::kNotStored;
    out.dwCode = static_cast<DWORD>(rc);
    return out;
  }
  struct Filter {
    const char* name;
    bool b64;
    REGSAM view;
  };
  const Filter filters[] = {{"CorvaCap.AX", false, KEY_WOW64_32KEY},
                            {"CorvaCap64.AX", true, KEY_WOW64_64KEY}};
  for (const Filter& f : filters) {
    if (f.b64 && !Is64BitWindows()) continue;
    std::string dir;
    // A view without an install folder, or a folder without the file, is skipped and not treated
    // as a failure.
    if (!ReadInstall(f.view, &dir)) continue;
    const std::string module = dir + f.name;
    if (GetFileAttributesA(module.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    const DWORD code = RunRegsvr32(module, f.b64);
    if (code != 0) {
      out.result = CameraCountResult::kRegisterFailed;
      out.dwCode = code;
      out.strModule = module;
      return out;
    }
    ++out.nRegistered;
  }
  if (out.nRegistered == 0) out.result = CameraCountResult::kNotInstalled;
  return out;
}
