#pragma once
// Collects source and destination paths, turns the caller's choices into
// operation flags and runs one shell file operation (copy, move, rename or
// delete) over them. Image deletion uses it when a plain delete fails.
#include "platform/fileop/ShellFileOperation.h"
#include "platform/win/WinTypes.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrune {

class CShellFileOperation {
public:
    // What runs the operation; the shell's file operation unless a test
    // gives another.
    using Runner = std::function<int(SHFILEOPSTRUCTW*)>;

    CShellFileOperation();
    explicit CShellFileOperation(Runner runner);
    ~CShellFileOperation();
    CShellFileOperation(const CShellFileOperation&) = delete;
    CShellFileOperation& operator=(const CShellFileOperation&) = delete;

    // Empties both lists.
    void Clear();
    // Append a copy of the path. A path that is empty, holds a NUL or is not
    // valid UTF-8 is refused (FALSE): in the NUL-separated list it would end
    // the list early or split into other paths.
    BOOL AddSource(const std::string& path);
    BOOL AddDestination(const std::string& path);

    // Sets the operation code and owner window and replaces the flags with
    // those the seven choices select.
    void SetOperation(UINT operation, HWND owner, BOOL silent, BOOL allowUndo, BOOL filesOnly,
                      BOOL noConfirmation, BOOL noConfirmMkdir, BOOL renameOnCollision,
                      BOOL simpleProgress);

    // Runs the operation over the lists; TRUE when it reported success. The
    // lists stay filled either way.
    BOOL Execute();

    // Bytes of the double-NUL-terminated UTF-16 form of list: each path and
    // its NUL, then one more NUL; an empty list takes two NULs.
    static std::size_t GetListSize(const std::vector<std::string>& list);
    // Writes that form into buffer (GetListSize(list) bytes).
    static void WriteList(char16_t* buffer, const std::vector<std::string>& list);

    BOOL GetAnyOperationsAborted() const { return operation_.fAnyOperationsAborted; }
    UINT GetOperation() const { return operation_.wFunc; }
    FILEOP_FLAGS GetFlags() const { return operation_.fFlags; }
    int IsDone() const { return done_; }

private:
    BOOL Add(std::vector<std::string>& list, const std::string& path);

    int done_ = 0;
    std::vector<std::string> sources_;
    std::vector<std::string> destinations_;
    SHFILEOPSTRUCTW operation_{};
    Runner runner_;
};

} // namespace kestrune
