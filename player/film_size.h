#pragma once
// The picture size a film's container announces, read from its headers without decoding:
// the tracks of an MP4 or QuickTime file, the main header of an AVI file.

#include <windows.h>

// The largest picture of the film's tracks; false when the file is not such a container or
// announces no picture.
bool PeekFilmSize(const char* pszFile, LONG* pWidth, LONG* pHeight);
