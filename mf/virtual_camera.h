// The system's software camera of Windows 11, made with the media source's class: installed
// for every user so that it lasts across sign-ins and restarts, and removed again. Where the
// system has no software cameras (before Windows 11, Wine) nothing is changed.
#pragma once

#include <windows.h>

#include <string>

namespace corva::mf {

enum class CameraResult {
  kDone,
  kNeedsWindows11,  // mfsensorgroup.dll has no MFCreateVirtualCamera
  kFailed,          // the system refused (see the HRESULT)
};

// Whether the system can make software cameras.
bool SoftwareCamerasSupported();

// Registers the camera with the platform's camera service (administrators only). The feed
// it reads is the "MFFeed" value of the camera's registry key, set here when pszFeed names
// one. *phr gets the system's answer.
CameraResult InstallCamera(const char* pszFeed, HRESULT* phr);
CameraResult RemoveCamera(HRESULT* phr);

struct CameraState {
  bool supported = false;
  bool installed = false;         // installed by InstallCamera and not removed since
  bool sourceRegistered = false;  // the media source's class is registered in this view
  std::string feed;               // the feed it reads
};
CameraState QueryCamera();

}  // namespace corva::mf
