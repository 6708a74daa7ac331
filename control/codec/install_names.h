// Names the filter and the control program share: the registry key, the program and the
// pictures of the install directory.
#pragma once

namespace corva {

// Under HKEY_LOCAL_MACHINE.
inline constexpr char kRegistryKey[] = "Software\\Corvane\\Camera";
inline constexpr char kRegInstall[] = "Install";
inline constexpr char kRegPlayFile[] = "PlayFile";

inline constexpr char kControlProgram[] = "ZOZevazor.exe";

inline constexpr char kStartupPicture[] = "bg.jpg";
inline constexpr char kBackgroundPicture[] = "BG.jpg";
inline constexpr char kFileNotFoundPicture[] = "FileNotFound.jpg";
inline constexpr char kFileErrorPicture[] = "FileError.jpg";

}  // namespace corva
