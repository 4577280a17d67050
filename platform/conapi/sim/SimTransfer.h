#pragma once
// Moving bytes into a file for the simulator. A new file is written in
// place and removed again when the transfer fails; a file that is replaced
// is written as a temporary file beside it that takes its place (or is
// refused) only when all bytes are there, so a failed transfer never
// damages what was there before. The phone's fault rules (memory full or
// disconnect at byte k, throttle, cancel, progress) act here.
#include "platform/conapi/sim/SimRuntime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace kestrune::conasim {

struct TransferSpec {
    std::string source;         // host file to read, or empty
    const char* data = nullptr; // bytes to write when source is empty
    std::uint64_t size = 0;
    std::string dest;                     // final host path
    bool overwrite = false;               // replace an existing dest
    bool direct = false;                  // dest did not exist: written in place
    std::string tempDir;                  // a folder on dest's file system (made when needed)
    std::string serial;                   // the phone whose faults apply
    bool toPhone = false;                 // memory-full rules apply
    std::shared_ptr<FsState> fs;          // cancel flag and progress listener, or null
    std::uint32_t function = 0;           // first argument of OnFileOperation
    std::optional<struct timespec> mtime; // time for the new file
};

// 0 or the result code. Progress (when fs is set) is reported on the
// calling thread, which is never the API caller's own.
std::uint32_t RunTransfer(const TransferSpec& spec);

// Maps an errno of PC-side or phone-side file work to a result code.
std::uint32_t ResultFromErrno(int err, bool pcSide);

} // namespace kestrune::conasim
