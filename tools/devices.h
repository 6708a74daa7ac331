// The system's video input devices, as a capture application sees them.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <string>
#include <vector>

#include "com_ptr.h"

struct DeviceEntry {
  std::wstring strName;   // FriendlyName of the moniker's property bag
  std::wstring strClsid;  // CLSID value of the bag, empty when absent
  std::wstring strPath;   // DevicePath value of the bag, empty when absent
  ComPtr<IMoniker> pMoniker;
};

// S_OK with the devices, S_FALSE when the category is empty, or the enumerator's failure.
HRESULT ListVideoInputDevices(std::vector<DeviceEntry>* pDevices);

// The entry whose name equals strName exactly, else the only one equal ignoring case;
// nullptr when there is none.
const DeviceEntry* FindDevice(const std::vector<DeviceEntry>& devices, const std::wstring& strName);
