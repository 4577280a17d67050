/*
 * Implements the service log: one mutex guards the descriptor and the clock, so opening, closing
 * and each line run one at a time. Write and WriteSyncLog both end in WriteV, which stamps the
 * clock's local time, appends the escaped message and CR LF. SyncLogPath chooses between the
 * program folder and the state folder.
 */
#include "kestrunempipe/base/SyncLog.h"

#include "common/logtext/LogText.h"
#include "platform/paths/Locations.h"
#include "platform/paths/ProgramPath.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::mpipe {

namespace {

// One first attempt plus five retries gives six tries with 2500 ms of waiting in total before Open
// fails.
constexpr int kCreateRetries = 5;
constexpr unsigned kCreateRetryMs = 500;

// write may take fewer bytes than asked, so the loop moves past each partial write, retries calls
// interrupted by a signal and gives up on any other error.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

SyncLogFile::~SyncLogFile() {
    Close();
}

bool SyncLogFile::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A log that is already open is closed first, so reopening never leaks a descriptor.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    for (int attempt = 0; attempt <= kCreateRetries; ++attempt) {
        if (attempt > 0)
            clock_->Sleep(kCreateRetryMs);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            return true;
    }
    return false;
}

void SyncLogFile::Close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool SyncLogFile::IsOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

void SyncLogFile::SetClock(IClock& clock) {
    std::lock_guard lock(mutex_);
    clock_ = &clock;
}

void SyncLogFile::Write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void SyncLogFile::WriteV(const char* format, va_list args) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    std::string line = FormatLocalTime(clock_->Now(), "%Y-%m-%d %H:%M:%S ");
    // Outside text arrives only as arguments; their control characters are
    // escaped, so no folder or subject can break the line or reach a terminal.
    line += FormatLogMessage(format, args);
    line += "\r\n";
    // A failed write drops the line; the log never stops a service.
    WriteAll(fd_, line.data(), line.size());
}

SyncLogFile& GetSyncLog() {
    static SyncLogFile log;
    return log;
}

void WriteSyncLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    GetSyncLog().WriteV(format, args);
    va_end(args);
}

std::string SyncLogPath(const std::string& programFolder) {
    const char* root = std::getenv("KESTRUNE_ROOT");
    // A non-empty KESTRUNE_ROOT, an empty folder or a folder this process cannot write to sends
    // the log to the state folder, which EnsureDir is asked to create.
    if ((!root || !*root) && !programFolder.empty() && ::access(programFolder.c_str(), W_OK) == 0) {
        std::string path = programFolder;
        // For example, "/opt/k" becomes "/opt/k/sync_root.log", and a folder that already ends in
        // '/' gets no second slash.
        if (path.back() != '/')
            path += '/';
        return path + kSyncLogName;
    }
    const std::string dir = paths::StateDir();
    paths::EnsureDir(dir);
    return dir + "/" + kSyncLogName;
}

std::string ProgramFolder() {
    return paths::ProgramFolderWithSlash();
}

} // namespace kestrune::mpipe
