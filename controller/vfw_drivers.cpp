/*
 * Asks Video for Windows about each driver index from 0 to 9 and returns ten entries in that
 * order, marking the empty ones, so position equals index.
 */
#include "controller/vfw_drivers.h"

#include <windows.h>
#include <vfw.h>

std::vector<VfwDriver> ListVfwDrivers() {
  std::vector<VfwDriver> drivers;
  for (int i = 0; i <= 9; ++i) {
    char name[128] = {};
    char version[128] = {};
    VfwDriver d{i, false, std::string()};
    if (capGetDriverDescriptionA(static_cast<WORD>(i), name, sizeof name, version,
                                 sizeof version)) {
      d.bInstalled = true;
      d.strName = name;
      if (version[0]) d.strName += std::string(" (") + version + ")";
    }
    drivers.push_back(d);
  }
  return drivers;
}
