// Frames of a recording as PNG pictures (through WIC) and a contact sheet of several frames.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

// Any uncompressed RGB DIB as 24-bit BGR rows, top row first, rows padded to 4 bytes.
bool DibToTopDownBgr(const BITMAPINFO* pbmi, const BYTE* pBits, std::vector<BYTE>* pOut,
                     UINT* pWidth, UINT* pHeight);

HRESULT SavePng(const std::wstring& strPath, const BYTE* pTopDownBgr, UINT width, UINT height);

struct PictureOptions {
  std::wstring strDir;
  long nEvery = 0;         // every k-th frame when > 0
  long nCount = 10;        // else this many frames spread over the recording
  long nSheetFrames = 12;  // the most frames on the contact sheet, chosen from those saved
  std::wstring strTitle;   // written on the contact sheet
};

// Reads the recording back from strAviPath and writes frame_NNNNN.png for the chosen frames
// and contact_sheet.png into the directory, which is created when missing.
HRESULT WritePictures(const std::wstring& strAviPath, const PictureOptions& options,
                      std::vector<std::wstring>* pWritten, std::wstring* pstrError);

// The frame numbers that nCount pictures spread over nFrames frames show (first and last
// included), or every nEvery-th frame when nEvery > 0.
std::vector<long> ChooseFrames(long nFrames, long nEvery, long nCount);
