/*
 * Implements IStream over a shared byte vector and over an open file descriptor, plus helpers that
 * read a stream to its end and turn a local path into a POSIX path. OpenStreamOnFile maps the path
 * with MapFilePath, picks open flags from the STGM mode bits and hands the descriptor to
 * FileStream, which owns it and closes it when destroyed. A file the stream created is unlinked on
 * destruction unless Commit ran first. FromErrno turns errno values into STG_E_ codes for the file
 * paths.
 */
#include "platform/mapi/Streams.h"

#include "platform/paths/LocalPath.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::mapi {

namespace {

// Any errno not listed here, such as EIO or EBADF, ends up as STG_E_WRITEFAULT, even when it comes
// from fstat or open.
HRESULT FromErrno(int e) {
    switch (e) {
    case ENOENT:
        return STG_E_FILENOTFOUND;
    case ENOTDIR:
        return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case ENAMETOOLONG:
    case EINVAL:
        return STG_E_INVALIDNAME;
    default:
        return STG_E_WRITEFAULT;
    }
}

class FileStream final : public IStream {
public:
    FileStream(int fd, std::string path, bool created)
        : fd_(fd), path_(std::move(path)), created_(created) {}
    // The descriptor is closed first, then the file is removed only if this stream was made with
    // created set and Commit never ran.
    ~FileStream() override {
        ::close(fd_);
        if (created_ && !committed_)
            ::unlink(path_.c_str());
    }

    // Reads interrupted by a signal are retried. A failed read reports 0 bytes and
    // STG_E_READFAULT. End of file is S_OK with 0 bytes, which is the condition ReadAll stops on.
    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
        ssize_t n;
        do
            n = ::read(fd_, buffer, cb);
        while (n < 0 && errno == EINTR);
        if (read)
            *read = n > 0 ? static_cast<ULONG>(n) : 0;
        return n < 0 ? STG_E_READFAULT : S_OK;
    }

    HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override {
        const auto* p = static_cast<const BYTE*>(buffer);
        ULONG done = 0;
        HRESULT hr = S_OK;
        // write may take fewer bytes than asked, so the loop writes the rest from where it
        // stopped. On a hard error it breaks, and written reports only the bytes that reached the
        // file.
        while (done < cb) {
            const ssize_t n = ::write(fd_, p + done, cb - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                hr = FromErrno(errno);
                break;
            }
            done += static_cast<ULONG>(n);
        }
        if (written)
            *written = done;
        return hr;
    }

    HRESULT Stat(STATSTG& stat) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return FromErrno(errno);
        stat = STATSTG{};
        stat.type = STGTY_STREAM;
        stat.size = static_cast<std::uint64_t>(st.st_size);
        return S_OK;
    }

    // Commit only marks the stream so the destructor keeps a file it created; no data is flushed
    // or synced here.
    HRESULT Commit(DWORD) override {
        committed_ = true;
        return S_OK;
    }

private:
    int fd_;
    std::string path_;
    bool created_;
    bool committed_ = false;
};

} // namespace

MemoryStream::MemoryStream(std::shared_ptr<std::vector<BYTE>> data)
    : data_(data ? std::move(data) : std::make_shared<std::vector<BYTE>>()) {}

std::shared_ptr<MemoryStream> MemoryStream::FromBytes(std::vector<BYTE> bytes) {
    return std::make_shared<MemoryStream>(std::make_shared<std::vector<BYTE>>(std::move(bytes)));
}

std::shared_ptr<MemoryStream> MemoryStream::FromText(std::string_view text) {
    return FromBytes(std::vector<BYTE>(text.begin(), text.end()));
}

HRESULT MemoryStream::Read(void* buffer, ULONG cb, ULONG* read) {
    // The inner min clamps a position past the end, so a read there gives 0 bytes. For example,
    // with 10 bytes at position 8 and cb 5, n is min(5, 2) = 2.
    const std::size_t n =
        std::min<std::size_t>(cb, data_->size() - std::min(position_, data_->size()));
    if (n)
        std::memcpy(buffer, data_->data() + position_, n);
    position_ += n;
    if (read)
        *read = static_cast<ULONG>(n);
    return S_OK;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG cb, ULONG* written) {
    const auto* p = static_cast<const BYTE*>(buffer);
    // Writing past the end grows the shared buffer, so every stream on the same vector sees the
    // new size. Any bytes between the old end and position_ are zero-filled by resize.
    if (data_->size() < position_ + cb)
        data_->resize(position_ + cb);
    std::copy(p, p + cb, data_->begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += cb;
    if (written)
        *written = cb;
    return S_OK;
}

HRESULT MemoryStream::Stat(STATSTG& stat) {
    stat = STATSTG{};
    stat.type = STGTY_STREAM;
    stat.size = data_->size();
    return S_OK;
}

HRESULT ReadAll(IStream& stream, std::vector<BYTE>& out) {
    // out is cleared first. If a Read fails, the bytes gathered before the failure stay in out.
    out.clear();
    BYTE buffer[4096];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream.Read(buffer, sizeof buffer, &got);
        if (FAILED(hr))
            return hr;
        if (got == 0)
            return S_OK;
        out.insert(out.end(), buffer, buffer + got);
    }
}

HRESULT MapFilePath(std::string_view path, std::string& posix) {
    // An empty path is reported as an invalid name. Length is measured in UTF-16 units, not bytes,
    // and an over-long path gives STG_E_PATHNOTFOUND.
    if (path.empty())
        return STG_E_INVALIDNAME;
    if (Utf16Length(path) > paths::kMaxFullPathUnits)
        return STG_E_PATHNOTFOUND;
    const auto mapped = paths::MapLocalPath(path);
    if (!mapped)
        return mapped.error == ERROR_PATH_NOT_FOUND ? STG_E_PATHNOTFOUND : STG_E_INVALIDNAME;
    posix = mapped.path;
    return S_OK;
}

HRESULT OpenStreamOnFile(std::string_view path, DWORD mode, std::shared_ptr<IStream>& out) {
    out.reset();
    std::string posix;
    HRESULT hr = MapFilePath(path, posix);
    if (FAILED(hr))
        return hr;
    const bool create = (mode & STGM_CREATE) != 0;
    const bool write = (mode & (STGM_WRITE | STGM_READWRITE)) != 0;
    // O_CLOEXEC keeps the descriptor out of programs started by exec. STGM_CREATE adds O_TRUNC, so
    // an existing file is emptied, and 0644 applies only when the file is new.
    int flags = O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
    if (create)
        flags |= O_CREAT | O_TRUNC;
    const int fd = ::open(posix.c_str(), flags, 0644);
    if (fd < 0)
        return FromErrno(errno);
    // created follows STGM_CREATE, so the file is removed on release without Commit even if it
    // existed before this call.
    out = std::make_shared<FileStream>(fd, std::move(posix), create);
    return S_OK;
}

} // namespace kestrune::mapi
