#pragma once
// Enumerates the entries of a local folder that match a pattern, and serves
// as the existence test of a local path. Paths are local paths in Windows
// form (X:\folder\*.*) or native POSIX paths; drive letters are read in the
// process's view (paths/LocalPath.h), the engine view in kestrune.
//
// The search always holds the next entry in a second buffer, so the call
// that advances to an entry also tells whether another one follows:
//
//   CFileFind find;
//   BOOL more = find.FindFile("X:\\folder\\*.*");
//   while (more) {
//       more = find.FindNextFile();
//       ... read the now current entry ...
//   }
//
// Times are UTC; the CTime forms give UTC seconds with no local-time step.
#include <memory>
#include <string>

#include "common/filefind/CTime.h"
#include "platform/paths/FindFiles.h"
#include "platform/win/FileTime.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();

    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Name of the current entry; empty before the first FindNextFile.
    virtual std::string GetFileName() const;
    // Root, the separator unless the root ends in one, and the name.
    virtual std::string GetFilePath() const;
    // The name without its extension (from the last ".").
    virtual std::string GetFileTitle() const;
    virtual std::string GetFileURL() const;
    // Full path of the folder searched, without a trailing separator.
    virtual std::string GetRoot() const;
    virtual std::string GetRootWithSeparator() const;

    // FALSE when there is no current entry (or the out pointer is null).
    virtual BOOL GetLastWriteTime(CTime& time) const;
    virtual BOOL GetLastWriteTime(FILETIME* time) const;
    virtual BOOL GetLastAccessTime(CTime& time) const;
    virtual BOOL GetLastAccessTime(FILETIME* time) const;
    virtual BOOL GetCreationTime(CTime& time) const;
    virtual BOOL GetCreationTime(FILETIME* time) const;

    // TRUE when there is a current entry sharing an attribute bit with mask.
    virtual BOOL MatchesMask(DWORD mask) const;
    // TRUE when the current entry is a folder named "." or "..".
    virtual BOOL IsDots() const;

    // Opens a search (null name: "*.*" in the current folder). TRUE when at
    // least one entry was found; FALSE with the last error set otherwise:
    // ERROR_BAD_ARGUMENTS for a name longer than 259 UTF-16 units (nothing
    // is touched then), else that of paths::FindFirstFile.
    virtual BOOL FindFile(const char* name = nullptr, DWORD unused = 0);
    // Opens a search of the one entry path names, taken literally: "*" and
    // "?" are plain characters there and the name matches exactly. The
    // existence test of a local path (a phone may name a folder "Pic*"
    // beside "Pictures"). TRUE when the entry exists; errors as FindFile.
    BOOL FindExact(const char* path);
    // Makes the look-ahead entry current; TRUE when another one follows.
    // The current entry stays readable after FALSE.
    virtual BOOL FindNextFile();
    virtual void CloseContext();

    void Close();
    BOOL IsDirectory() const;
    // Size of the current entry; 0 when there is none.
    ULONGLONG GetLength() const;

private:
    BOOL Open(const std::string& pattern, bool literal);
    BOOL TimeOf(FILETIME paths::WIN32_FIND_DATA::*field, FILETIME* out) const;
    BOOL TimeOf(FILETIME paths::WIN32_FIND_DATA::*field, CTime& out) const;

    std::unique_ptr<paths::WIN32_FIND_DATA> current_;
    std::unique_ptr<paths::WIN32_FIND_DATA> next_;
    paths::FindSearch* handle_ = nullptr;
    std::string root_;
    char separator_ = '\\';
};

} // namespace kestrune
