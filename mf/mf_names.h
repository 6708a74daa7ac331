// Names of the Media Foundation camera that its module, the companion and the tests share.
#pragma once

#include <windows.h>

namespace corva::mf {

// The media source's class, {5EE20508-2ABC-489C-8CAD-6E72C768EFEC}.
inline constexpr CLSID kSourceClsid = {
    0x5ee20508, 0x2abc, 0x489c, {0x8c, 0xad, 0x6e, 0x72, 0xc7, 0x68, 0xef, 0xec}};
inline constexpr wchar_t kSourceClsidText[] = L"{5EE20508-2ABC-489C-8CAD-6E72C768EFEC}";
inline constexpr wchar_t kSourceClassName[] = L"Corvane Camera Media Source";

// A source attribute (string) naming the feed the source reads; set before Start. Without
// it, the "MFFeed" value under the camera's registry key names it, else the default feed.
// {5F35F63C-F8FB-445D-ACFA-E9935B3F52DA}
inline constexpr GUID kFeedNameAttribute = {
    0x5f35f63c, 0xf8fb, 0x445d, {0xac, 0xfa, 0xe9, 0x93, 0x5b, 0x3f, 0x52, 0xda}};
inline constexpr char kRegFeedName[] = "MFFeed";
// Marks a camera that ZOZctl mfcamera install made (REG_DWORD 1), under the camera's key.
inline constexpr char kRegInstalled[] = "MFCamera";

// The name the camera is listed under.
inline constexpr wchar_t kCameraName[] = L"Corvane虚拟摄像头";

}  // namespace corva::mf
