/*
 * Installs, removes and reports the system's software camera, looking its creating function up at
 * run time because older systems lack it. Installing and removing share one path: find the
 * function, start COM and Media Foundation, obtain the camera object, make a single call on it,
 * then undo the setup. After a successful call they update a marker in the registry. The state
 * query reads that marker, the feed name and the class registration without creating a camera
 * object.
 */
#include "mf/virtual_camera.h"

#include <mfapi.h>

#include "control/codec/feed_ring.h"
#include "control/codec/install_names.h"
#include "dshow/com_ptr.h"
#include "mf/camera_settings.h"
#include "mf/mf_declarations.h"
#include "mf/mf_names.h"

namespace corva::mf {
namespace {

// Either both the result and *phModule are null, or the library stays loaded and the caller must
// free it after its last use of the function.
PFN_CorvaMFCreateVirtualCamera LookUp(HMODULE* phModule) {
  *phModule = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!*phModule) return nullptr;
  auto fn = reinterpret_cast<PFN_CorvaMFCreateVirtualCamera>(
      reinterpret_cast<void*>(GetProcAddress(*phModule, "MFCreateVirtualCamera")));
  if (!fn) {
    FreeLibrary(*phModule);
    *phModule = nullptr;
  }
  return fn;
}

// The camera object for our class; the system answers the same camera each time.
HRESULT CreateCamera(PFN_CorvaMFCreateVirtualCamera create, IMFVirtualCamera** ppCamera) {
  const GUID categories[] = {CorvaKSCATEGORY_VIDEO_CAMERA, CorvaKSCATEGORY_VIDEO,
                             CorvaKSCATEGORY_CAPTURE};
  return create(CorvaMFVirtualCameraType_SoftwareCameraSource, CorvaMFVirtualCameraLifetime_System,
                CorvaMFVirtualCameraAccess_AllUsers, kCameraName, kSourceClsidText, categories,
                static_cast<ULONG>(sizeof categories / sizeof categories[0]), ppCamera);
}

// Runs one step on a camera object of the system, with Media Foundation started.
template <class Step>
CameraResult WithCamera(HRESULT* phr, Step step) {
  HRESULT ignored;
  if (!phr) phr = &ignored;
  *phr = S_OK;
  HMODULE module = nullptr;
  PFN_CorvaMFCreateVirtualCamera create = LookUp(&module);
  if (!create) return CameraResult::kNeedsWindows11;
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_LITE);
  if (SUCCEEDED(hr)) {
    ComPtr<IMFVirtualCamera> camera;
    hr = CreateCamera(create, &camera);
    if (SUCCEEDED(hr)) hr = step(camera.get());
    // The camera is shut down and released while Media Foundation still runs and before the
    // library it came from is unloaded.
    if (camera) camera->Shutdown();
    camera.Reset();
    MFShutdown();
  }
  // Only a successful CoInitializeEx is balanced. It fails when the thread already has another
  // apartment type, and the work then goes on in that apartment.
  if (SUCCEEDED(co)) CoUninitialize();
  FreeLibrary(module);
  *phr = hr;
  return SUCCEEDED(hr) ? CameraResult::kDone : CameraResult::kFailed;
}

}  // namespace

bool SoftwareCamerasSupported() {
  HMODULE module = nullptr;
  if (!LookUp(&module)) return false;
  FreeLibrary(module);
  return true;
}

CameraResult InstallCamera(const char* pszFeed, HRESULT* phr) {
  // Checked first, so a bad name leaves the system unchanged.
  if (pszFeed && !IsValidFeedName(pszFeed)) {
    if (phr) *phr = E_INVALIDARG;
    return CameraResult::kFailed;
  }
  const CameraResult r =
      WithCamera(phr, [](IMFVirtualCamera* camera) { return camera->Start(nullptr); });
  if (r == CameraResult::kDone && !WriteCameraMarker(true, pszFeed)) {
    if (phr) *phr = E_ACCESSDENIED;
    return CameraResult::kFailed;
  }
  return r;
}

CameraResult RemoveCamera(HRESULT* phr) {
  const CameraResult r = WithCamera(phr, [](IMFVirtualCamera* camera) { return camera->Remove(); });
  if (r == CameraResult::kDone) WriteCameraMarker(false, nullptr);
  return r;
}

CameraState QueryCamera() {
  CameraState s;
  s.supported = SoftwareCamerasSupported();
  DWORD one = 0, cb = sizeof one;
  s.installed = ReadCameraValue(kRegInstalled, RRF_RT_REG_DWORD, &one, cb) && one == 1;
  char feed[kFeedMaxNameBytes + 2] = {};
  cb = sizeof feed - 1;
  // A missing or invalid name is reported as the default feed.
  if (!ReadCameraValue(kRegFeedName, RRF_RT_REG_SZ, feed, cb) || !IsValidFeedName(feed))
    strcpy(feed, kFeedDefaultName);
  s.feed = feed;
  // The full key takes 6 + 38 + 15 = 59 characters and a terminator, within the 80.
  wchar_t key[80] = L"CLSID\\";
  wcscat(key, kSourceClsidText);
  wcscat(key, L"\\InprocServer32");
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &h) == ERROR_SUCCESS) {
    s.sourceRegistered = true;
    RegCloseKey(h);
  }
  return s;
}

}  // namespace corva::mf
