#pragma once
// The mail feed's service log "sync_root.log". Every part of the feed writes
// through WriteSyncLog; the service manager opens the log at Startup and
// closes it at Shutdown. A line is the local time as "%Y-%m-%d %H:%M:%S ",
// the message and CR LF, in UTF-8, written to the file as soon as it is
// complete. Lines written while no log is open are dropped.
#include "kestrunempipe/base/SyncClock.h"

#include <cstdarg>
#include <mutex>
#include <string>

namespace kestrune::mpipe {

inline constexpr const char* kSyncLogName = "sync_root.log";

// One log file. Opening, each line and closing are serialised, so lines from
// many threads never interleave.
class SyncLogFile {
public:
    explicit SyncLogFile(IClock& clock = GetSystemClock()) : clock_(&clock) {}
    ~SyncLogFile();
    SyncLogFile(const SyncLogFile&) = delete;
    SyncLogFile& operator=(const SyncLogFile&) = delete;

    // Creates the file anew (an existing one is emptied), closing any log
    // open before. A failed creation is tried again 5 times, 500 ms apart.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const;

    // Formats and writes one line; does nothing when no log is open.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    void SetClock(IClock& clock);

private:
    mutable std::mutex mutex_;
    IClock* clock_;
    int fd_ = -1;
};

// The process-wide log of kestrunempipe.
SyncLogFile& GetSyncLog();

// Writes one line to the process-wide log. Outside text is only ever an
// argument ("%s"), never the format.
void WriteSyncLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the log of a program in programFolder lives: the program folder when
// it is writable, else the state folder (always the state folder when
// KESTRUNE_ROOT keeps a run's files together).
std::string SyncLogPath(const std::string& programFolder);

// The folder of the running executable with its trailing "/".
std::string ProgramFolder();

} // namespace kestrune::mpipe
