#pragma once
// What an upload learns of the phone's side of a file, and what became of
// it (CNokFileSystem::SendDriveCopy).
#include <cstdint>

#include "platform/win/NtStatus.h"

namespace kestrune {

// A file of the phone as it describes it.
struct PhoneFileFound {
    bool found = false;
    std::int64_t time = 0; // seconds since 1970 (0: none given)
    std::uint32_t size = 0;
    std::uint32_t attributes = 0;
};

// What a comparison of the phone's copy of a file with the drive's found.
enum class ContentMatch {
    Same, // byte for byte
    Different,
    Unknown, // a copy could not be read
};

// What became of an upload (SendDriveCopy).
struct SentCopy {
    NTSTATUS status = STATUS_SUCCESS; // the copy's result
    // The drive's copy changed while it was sent.
    bool changed = false;
    // Nothing was sent: the phone holds a copy of its own that the record
    // does not know, and both stay as a conflict, or it holds the drive's
    // content already and the two stand as in step. The record (stored, and
    // the object's copy) says which.
    bool settled = false;
};

} // namespace kestrune
