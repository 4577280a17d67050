#pragma once
// Copy, move, rename and delete of lists of files and folders, in place of
// the Windows shell's SHFileOperationW. Paths come as double-NUL-terminated
// UTF-16 lists (each path followed by a NUL, the list by one more NUL) and
// must be absolute. There is no user interface here: no confirmation is
// ever asked (as if every question were answered yes), no progress is shown
// and nothing is ever aborted by a user.
#include "platform/win/WinTypes.h"

namespace kestrune {

constexpr UINT FO_MOVE = 0x1;
constexpr UINT FO_COPY = 0x2;
constexpr UINT FO_DELETE = 0x3;
constexpr UINT FO_RENAME = 0x4;

using FILEOP_FLAGS = WORD;
// Each source goes to the destination at the same position.
constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x1;
constexpr FILEOP_FLAGS FOF_SILENT = 0x4;
// A target that exists gets a free name ("name (2).ext") instead of being
// replaced.
constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x8;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x10;
// Delete into a recycle bin; there is none here, so such a delete is
// refused (ERROR_NOT_SUPPORTED) rather than made permanent.
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x40;
// A wildcard ("*", "?" in the last component) matches files only.
constexpr FILEOP_FLAGS FOF_FILESONLY = 0x80;
constexpr FILEOP_FLAGS FOF_SIMPLEPROGRESS = 0x100;
constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x200;

struct SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    const char16_t* pFrom;
    const char16_t* pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    void* hNameMappings;
    const char16_t* lpszProgressTitle;
};

// Runs the operation. 0 on success, else a Win32 error code:
// ERROR_INVALID_PARAMETER (bad lists, a destination inside its source),
// ERROR_BAD_PATHNAME (a relative path, "." or "..", the root folder),
// ERROR_INVALID_NAME (not valid UTF-16), ERROR_FILE_NOT_FOUND (a source
// missing; then nothing at all is done), ERROR_ALREADY_EXISTS (a rename
// onto an existing name), ERROR_NOT_SUPPORTED (undoable delete), or the
// error of the failing file-system call. Sources are checked before
// anything is changed; a failure during the work stops it there.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

} // namespace kestrune
