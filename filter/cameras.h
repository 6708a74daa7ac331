// The cameras of the module: camera K (1 to corva::kMaxCameras) is a filter class of its own,
// with its own CLSID, friendly name and device path, so that applications tell them apart.
//
// Camera 1 keeps the class every installation has, {5B2F7A10-3C4D-4E8A-9F61-2D7C0B8E4A35},
// named "Corvane虚拟摄像头". Camera K's CLSID is camera 1's with K - 1 added to its first
// field ({5B2F7A11-...} for camera 2, up to {5B2F7A13-...} for camera 4), its name camera 1's
// followed by a space and K, and its device path "\\?\corvane#camera#K".
#pragma once

#include "control/codec/cameras.h"
#include "dshow/streams.h"

#include <string>

// Camera 1's CLSID with k - 1 added to its first field.
constexpr CLSID CameraClsidOf(uint32_t k) {
  return {0x5b2f7a10 + (k - 1), 0x3c4d, 0x4e8a, {0x9f, 0x61, 0x2d, 0x7c, 0x0b, 0x8e, 0x4a, 0x35}};
}

// For k from 1 to corva::kMaxCameras; anything else is camera 1.
const CLSID& CameraClsid(uint32_t k);
const WCHAR* CameraName(uint32_t k);
std::wstring CameraDevicePath(uint32_t k);

// The camera whose class this is; 0 for a class that is none of them.
uint32_t CameraOfClsid(REFCLSID clsid);

// How many cameras registration lists now (corva::kRegCameras; one when it is not set).
uint32_t ConfiguredCameraCount();
