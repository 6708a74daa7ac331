#pragma once
// The camera's install directory in the registry, set for a test.

#include <string>

// Sets or removes HKLM\Software\Corvane\Camera "Install" for the object's life and puts the
// previous value back afterwards.
class InstallValue {
 public:
  // An empty directory removes the value.
  explicit InstallValue(const std::string& dir);
  ~InstallValue();
  InstallValue(const InstallValue&) = delete;
  InstallValue& operator=(const InstallValue&) = delete;

 private:
  bool m_bHad = false;
  std::string m_old;
};
