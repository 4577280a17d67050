/*
 * Wraps a paths:: directory search in a look-ahead scheme. Open closes any earlier search, checks
 * the pattern length, starts the search with the first match in next_, and takes root_ and
 * separator_ from the resolved full path. FindNextFile swaps the look-ahead buffer into current_
 * and fetches the following match into the freed buffer, so its result says whether another entry
 * follows. Every getter reads current_ and gives empty, zero or FALSE while it is null. Close
 * frees both buffers and the handle, and the destructor calls it.
 */
#include "common/filefind/CFileFind.h"

#include "platform/paths/LocalPath.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

namespace kestrune {

namespace {

// Open refuses longer patterns, and GetFileTitle cuts titles to this many UTF-16 units.
constexpr std::size_t kMaxNameUnits = MAX_PATH - 1;

// Times before 1900 read as 0, as the seconds form has always given them.
constexpr std::int64_t kYear1900 = -2208988800LL;

// Both separators count, so a root in either form that already ends in one does not get a second.
bool EndsInSeparator(const std::string& s) {
    return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

} // namespace

CFileFind::CFileFind() = default;

CFileFind::~CFileFind() {
    Close();
}

std::string CFileFind::GetFileName() const {
    // current_ is null before the first FindNextFile and after Close or a failed Open.
    return current_ ? current_->cFileName : std::string();
}

std::string CFileFind::GetFilePath() const {
    return GetRootWithSeparator() + GetFileName();
}

std::string CFileFind::GetFileTitle() const {
    // The cut is at the last dot only, so "photo.v1.jpg" gives "photo.v1". A name with no dot
    // stays whole.
    std::string name = GetFileName();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return CutToUtf16Units(name, kMaxNameUnits);
}

std::string CFileFind::GetFileURL() const {
    return "file://" + GetFilePath();
}

std::string CFileFind::GetRoot() const {
    return root_;
}

std::string CFileFind::GetRootWithSeparator() const {
    // separator_ is the one Open chose for the form of the full path. For example, root "K:" gives
    // "K:\".
    return EndsInSeparator(root_) ? root_ : root_ + separator_;
}

// field is a pointer to member, so one body serves the write, access and creation times.
BOOL CFileFind::TimeOf(FILETIME paths::WIN32_FIND_DATA::*field, FILETIME* out) const {
    if (!current_ || !out)
        return FALSE;
    *out = (*current_).*field;
    return TRUE;
}

BOOL CFileFind::TimeOf(FILETIME paths::WIN32_FIND_DATA::*field, CTime& out) const {
    if (!current_)
        return FALSE;
    // Seconds before kYear1900 become 0, so an entry dated 1800 reads as the 1970 epoch and not as
    // a large negative time.
    const std::int64_t seconds = FileTimeToUnixSeconds((*current_).*field);
    out = CTime(seconds < kYear1900 ? 0 : seconds);
    return TRUE;
}

BOOL CFileFind::GetLastWriteTime(CTime& time) const {
    return TimeOf(&paths::WIN32_FIND_DATA::ftLastWriteTime, time);
}
BOOL CFileFind::GetLastWriteTime(FILETIME* time) const {
    return TimeOf(&paths::WIN32_FIND_DATA::ftLastWriteTime, time);
}
BOOL CFileFind::GetLastAccessTime(CTime& time) const {
    return TimeOf(&paths::WIN32_FIND_DATA::ftLastAccessTime, time);
}
BOOL CFileFind::GetLastAccessTime(FILETIME* time) const {
    return TimeOf(&paths::WIN32_FIND_DATA::ftLastAccessTime, time);
}
BOOL CFileFind::GetCreationTime(CTime& time) const {
    return TimeOf(&paths::WIN32_FIND_DATA::ftCreationTime, time);
}
BOOL CFileFind::GetCreationTime(FILETIME* time) const {
    return TimeOf(&paths::WIN32_FIND_DATA::ftCreationTime, time);
}

BOOL CFileFind::MatchesMask(DWORD mask) const {
    // A mask of several bits matches when any one of them is set.
    return current_ && (current_->dwFileAttributes & mask) ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const {
    // Only a folder can be dots, so a file named "." does not count.
    if (!current_ || !MatchesMask(FILE_ATTRIBUTE_DIRECTORY))
        return FALSE;
    return current_->cFileName == "." || current_->cFileName == ".." ? TRUE : FALSE;
}

BOOL CFileFind::IsDirectory() const {
    return MatchesMask(FILE_ATTRIBUTE_DIRECTORY);
}

ULONGLONG CFileFind::GetLength() const {
    if (!current_)
        return 0;
    // The 64-bit size is joined from its high and low 32-bit halves.
    return (static_cast<ULONGLONG>(current_->nFileSizeHigh) << 32) | current_->nFileSizeLow;
}

BOOL CFileFind::FindFile(const char* name, DWORD) {
    // The second argument is ignored. A null name searches "*.*" relative to the current folder.
    return Open(name ? name : "*.*", false);
}

BOOL CFileFind::FindExact(const char* path) {
    if (path == nullptr) {
        // Close comes first, so a null path leaves no earlier search readable.
        Close();
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Open(path, true);
}

BOOL CFileFind::Open(const std::string& pattern, bool literal) {
    // The earlier search is dropped before any check, so after a failure nothing stays current and
    // FindNextFile returns FALSE.
    Close();
    // The length is counted in UTF-16 units, not bytes.
    if (Utf16Length(pattern) > kMaxNameUnits) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }

    // The first match goes into next_ and current_ stays null until FindNextFile.
    next_ = std::make_unique<paths::WIN32_FIND_DATA>();
    handle_ = literal ? paths::FindExactFile(pattern, next_.get())
                      : paths::FindFirstFile(pattern, next_.get());
    if (!handle_) {
        // The error is read before Close and set again after it, so the caller sees the look-up's
        // error.
        const DWORD error = GetLastError();
        Close();
        SetLastError(error);
        return FALSE;
    }

    std::string full;
    if (!paths::FullPath(pattern, full)) {
        root_.clear();
        Close();
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // A Windows-form full path uses "\\" only; in a native one "\\" is an
    // ordinary character and "/" the separator.
    separator_ = paths::IsDriveForm(full) ? '\\' : '/';
    // The root is everything before the last separator. "K:\folder\*.jpg" gives "K:\folder" and
    // "K:\*" gives "K:". With no separator, the whole path is the root.
    const auto cut = full.rfind(separator_);
    root_ = cut == std::string::npos ? full : full.substr(0, cut);
    return TRUE;
}

BOOL CFileFind::FindNextFile() {
    if (!handle_)
        return FALSE;
    // The first call makes a buffer to swap in, so next_ is never null when the fetch writes into
    // it.
    if (!current_)
        current_ = std::make_unique<paths::WIN32_FIND_DATA>();
    std::swap(current_, next_);
    // When this returns FALSE, current_ still holds the entry just made current.
    return paths::FindNextFile(handle_, next_.get());
}

void CFileFind::CloseContext() {
    paths::FindClose(handle_);
}

void CFileFind::Close() {
    current_.reset();
    next_.reset();
    if (handle_) {
        // handle_ is set to null after closing, so a second Close or the destructor does not close
        // it again.
        CloseContext();
        handle_ = nullptr;
    }
}

} // namespace kestrune
