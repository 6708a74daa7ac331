#pragma once
// The camera's install directory in the registry, set for a test.

#include <windows.h>

#include <string>

// Sets or removes HKLM\Software\Corvane\Camera "Install" for the object's life and puts the
// previous values back afterwards. The camera reads the other bitness's registry view when
// its own has no value, so the value is set in the chosen view and removed from the other.
class InstallValue {
 public:
  enum class View { kOwn, kOther };
  // An empty directory removes the value from both views.
  explicit InstallValue(const std::string& dir, View view = View::kOwn);
  ~InstallValue();
  InstallValue(const InstallValue&) = delete;
  InstallValue& operator=(const InstallValue&) = delete;

 private:
  struct Saved {
    REGSAM view;
    bool had = false;
    std::string old;
  };
  Saved m_saved[2];
};
