/*
 * Builds the shell's double-NUL-terminated UTF-16 path lists from UTF-8 paths and hands one
 * operation structure to a runner. Add checks each path as it comes in, and SetOperation fills in
 * the code, owner and flags. Execute then turns both lists into buffers that live only for the
 * runner call.
 */
#include "kestrune/app/shellop/CShellFileOperation.h"

#include "platform/win/Utf.h"

#include <algorithm>
#include <memory>

namespace kestrune {

// With no runner given, operations go to SHFileOperationW.
CShellFileOperation::CShellFileOperation() : CShellFileOperation(SHFileOperationW) {}

CShellFileOperation::CShellFileOperation(Runner runner) : runner_(std::move(runner)) {
    sources_.reserve(10);
    destinations_.reserve(10);
}

CShellFileOperation::~CShellFileOperation() {
    Clear();
}

void CShellFileOperation::Clear() {
    sources_.clear();
    destinations_.clear();
}

// Shared by AddSource and AddDestination. The checks run before the push, so a refused path leaves
// the list as it was.
BOOL CShellFileOperation::Add(std::vector<std::string>& list, const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos || !IsValidUtf8(path))
        return FALSE;
    list.push_back(path);
    return TRUE;
}

BOOL CShellFileOperation::AddSource(const std::string& path) {
    return Add(sources_, path);
}

BOOL CShellFileOperation::AddDestination(const std::string& path) {
    return Add(destinations_, path);
}

void CShellFileOperation::SetOperation(UINT operation, HWND owner, BOOL silent, BOOL allowUndo,
                                       BOOL filesOnly, BOOL noConfirmation, BOOL noConfirmMkdir,
                                       BOOL renameOnCollision, BOOL simpleProgress) {
    operation_.wFunc = operation;
    operation_.hwnd = owner;
    FILEOP_FLAGS flags = 0;
    if (silent)
        flags |= FOF_SILENT;
    if (allowUndo)
        flags |= FOF_ALLOWUNDO;
    if (filesOnly)
        flags |= FOF_FILESONLY;
    if (noConfirmation)
        flags |= FOF_NOCONFIRMATION;
    if (noConfirmMkdir)
        flags |= FOF_NOCONFIRMMKDIR;
    if (renameOnCollision)
        flags |= FOF_RENAMEONCOLLISION;
    if (simpleProgress)
        flags |= FOF_SIMPLEPROGRESS;
    operation_.fFlags = flags;
}

// Example: {"/a/b.img"} has 8 UTF-16 units, so it takes 2 + 8*2 + 2 = 20 bytes. The leading 2 is
// the list's closing NUL.
std::size_t CShellFileOperation::GetListSize(const std::vector<std::string>& list) {
    if (list.empty())
        return 4; // written as two NUL characters
    std::size_t bytes = 2;
    for (const std::string& path : list)
        bytes += Utf16Length(path) * 2 + 2;
    return bytes;
}

void CShellFileOperation::WriteList(char16_t* buffer, const std::vector<std::string>& list) {
    for (const std::string& path : list) {
        const std::u16string units = Utf8ToUtf16Lossy(path);
        buffer = std::copy(units.begin(), units.end(), buffer);
        *buffer++ = u'\0';
    }
    // For an empty list the loop wrote nothing, so this NUL and the one below make the two-NUL
    // form that GetListSize counted as 4 bytes.
    if (list.empty())
        *buffer++ = u'\0'; // an empty list is two NUL characters
    *buffer = u'\0';
}

BOOL CShellFileOperation::Execute() {
    const std::size_t fromBytes = GetListSize(sources_);
    // A delete has no destination list: pTo stays null and toBytes is 0.
    const bool withDestinations = operation_.wFunc != FO_DELETE;
    const std::size_t toBytes = withDestinations ? GetListSize(destinations_) : 0;
    auto from = std::make_unique<char16_t[]>(fromBytes / 2);
    WriteList(from.get(), sources_);
    std::unique_ptr<char16_t[]> to;
    if (withDestinations) {
        to = std::make_unique<char16_t[]>(toBytes / 2);
        WriteList(to.get(), destinations_);
    }
    // The flag is added to the flags SetOperation chose and stays set until SetOperation replaces
    // them.
    if (destinations_.size() > 1)
        operation_.fFlags |= FOF_MULTIDESTFILES;

    operation_.pFrom = from.get();
    operation_.pTo = to.get();
    const int result = runner_(&operation_);
    // Cleared because from and to free their buffers when Execute returns. done_ is set whatever
    // the runner reported.
    operation_.pFrom = nullptr;
    operation_.pTo = nullptr;
    done_ = 1;
    return result == 0 ? TRUE : FALSE;
}

} // namespace kestrune
