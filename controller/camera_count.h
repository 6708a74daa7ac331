// How many cameras the installation lists (ZOZctl cameras N): the number is stored for both
// bitnesses and the installed filters are registered again, which lists the cameras up to it
// and removes the others.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

enum class CameraCountResult {
  kDone,
  kNotInstalled,    // stored, but no installed filter was found to register
  kNeedsAdmin,      // the machine's settings cannot be written without administrator rights
  kNotStored,       // writing the number failed for another reason (code)
  kRegisterFailed,  // regsvr32 failed on a filter (module, code)
};

struct CameraCountOutcome {
  CameraCountResult result = CameraCountResult::kDone;
  DWORD dwCode = 0;
  std::string strModule;
  unsigned nRegistered = 0;  // filters registered again
};

// nCameras is 1 to corva::kMaxCameras (the caller checks it).
CameraCountOutcome SetCameraCount(uint32_t nCameras);
