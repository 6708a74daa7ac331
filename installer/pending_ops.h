// The file operations that Windows carries out when it starts next (the session manager's
// value PendingFileRenameOperations): pairs of a source and a destination, where an empty
// destination deletes the source and a "!" before the destination lets the rename replace
// an existing file. Paths carry the "\??\" prefix of the native namespace.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PendingOperation {
  std::wstring strSource;
  std::wstring strDestination;  // empty: the source is deleted
};

// The pairs of a REG_MULTI_SZ value of cch characters. A delete's destination is an empty
// string, so the list ends at an empty source (or at the end of the data), not at the first
// empty string.
std::vector<PendingOperation> ParsePendingOperations(const wchar_t* pData, size_t cch);

// The value's data for the pairs, with the closing empty string.
std::vector<wchar_t> FormatPendingOperations(const std::vector<PendingOperation>& ops);

// A path of the value as a plain Win32 path: without "!" and "\??\".
std::wstring PlainPendingPath(const std::wstring& strPath);

// True when the source or the destination is the directory or lies anywhere inside it.
// Letter case is ignored, as the file system ignores it.
bool TouchesDirectory(const PendingOperation& op, const std::wstring& strDirectory);

// Takes out the operations that touch the directory; answers them, in their order.
std::vector<PendingOperation> DropOperationsOn(std::vector<PendingOperation>* pOps,
                                               const std::wstring& strDirectory);
