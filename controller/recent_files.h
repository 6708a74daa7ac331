// The files played lately, newest first, kept for the user under HKEY_CURRENT_USER.
#pragma once

#include <string>
#include <vector>

class CRecentFiles {
 public:
  static constexpr size_t kMax = 8;

  void Load();
  void Save() const;
  // Moves or adds the path to the front.
  void Add(const std::string& path);
  const std::vector<std::string>& Items() const { return m_items; }

 private:
  std::vector<std::string> m_items;
};
