// The Video for Windows capture drivers installed on this machine, by index 0 to 9.
#pragma once

#include <string>
#include <vector>

struct VfwDriver {
  int nIndex;
  bool bInstalled;
  std::string strName;  // description and version, or empty when not installed
};

std::vector<VfwDriver> ListVfwDrivers();
