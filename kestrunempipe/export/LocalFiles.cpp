/*
 * Carries out the export's local file operations by mapping each local path to a POSIX path and
 * calling the POSIX file functions, turning every failure into a Win32 last error. CTextFileWrite
 * opens its file when it is constructed and gathers text in buffer_. It writes the buffer out once
 * it reaches kBufferSize bytes, and again at Close. A failed write sets failed_: after that every
 * Write fails and Close reports false. The destructor calls Close, so a writer dropped without
 * Close still flushes.
 */
#include "kestrunempipe/export/LocalFiles.h"

#include "common/filefind/CFileFind.h"
#include "platform/mapi/Streams.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::mpipe {

namespace {

constexpr int kCreateRetries = 5;
constexpr unsigned kCreateRetryMs = 500;
constexpr std::size_t kBufferSize = 1024;

// The POSIX path of a local path; false with the last error set.
bool Map(const std::string& localPath, std::string& posix) {
    const HRESULT hr = mapi::MapFilePath(localPath, posix);
    if (SUCCEEDED(hr))
        return true;
    // A path that cannot be found is reported as too long when it exceeds MAX_PATH - 1 UTF-16
    // units, as Win32 would; any other mapping failure counts as an invalid name.
    SetLastError(hr == mapi::STG_E_PATHNOTFOUND
                     ? (Utf16Length(localPath) > MAX_PATH - 1 ? ERROR_FILENAME_EXCED_RANGE
                                                              : ERROR_PATH_NOT_FOUND)
                     : ERROR_INVALID_NAME);
    return false;
}

} // namespace

bool LocalPathExists(const std::string& localPath) {
    CFileFind find;
    return find.FindExact(localPath.c_str()) != FALSE;
}

BOOL CreateLocalDirectory(const std::string& localPath) {
    std::string posix;
    if (!Map(localPath, posix))
        return FALSE;
    if (::mkdir(posix.c_str(), 0755) != 0) {
        // EEXIST becomes ERROR_ALREADY_EXISTS, so callers can tell an existing folder from a real
        // failure.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteLocalFile(const std::string& localPath) {
    std::string posix;
    if (!Map(localPath, posix))
        return FALSE;
    if (::unlink(posix.c_str()) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

CTextFileWrite::CTextFileWrite(const std::string& localPath, int encoding, IClock& clock) {
    std::string posix;
    if (!Map(localPath, posix))
        return;
    // One first try plus up to kCreateRetries retries, each after kCreateRetryMs on clock. When
    // all six fail, the loop ends with fd_ still negative.
    for (int attempt = 0; attempt <= kCreateRetries; ++attempt) {
        if (attempt > 0)
            clock.Sleep(kCreateRetryMs);
        // O_TRUNC empties a file that exists already, so the text is always written anew.
        fd_ = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            break;
        // A name that cannot exist will not appear by waiting.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == EINVAL) {
            SetLastError(Win32ErrorFromErrno(errno));
            return;
        }
    }
    if (fd_ < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return;
    }
    // The byte-order mark goes into the buffer, not straight to the file, so it reaches the disk
    // with the first flush.
    if (encoding == kEncodingUtf8)
        buffer_ = "\xEF\xBB\xBF";
}

CTextFileWrite::~CTextFileWrite() {
    Close();
}

bool CTextFileWrite::Write(std::string_view text) {
    if (fd_ < 0 || failed_)
        return false;
    // Invalid UTF-8 is sent through UTF-16 and back, which puts U+FFFD in place of the bad bytes.
    if (IsValidUtf8(text))
        buffer_ += text;
    else
        buffer_ += Utf16ToUtf8Lossy(Utf8ToUtf16Lossy(text));
    // The buffer is flushed only once it reaches kBufferSize: 1000 bytes buffered plus a 30-byte
    // write gives 1030, and all of it is written out.
    return buffer_.size() < kBufferSize || Flush();
}

bool CTextFileWrite::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        // write may take only part of the buffer, so the loop goes on from done until everything
        // is out.
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed_ = true;
            // The buffer is dropped and failed_ stays set, so nothing more is written to this
            // file.
            buffer_.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool CTextFileWrite::Close() {
    // A second Close, or the destructor after Close, does nothing and reports only whether a write
    // failed.
    if (fd_ < 0)
        return !failed_;
    // After a failed write there is no flush, but the descriptor is still closed.
    const bool flushed = failed_ ? false : Flush();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return flushed && closed;
}

} // namespace kestrune::mpipe
