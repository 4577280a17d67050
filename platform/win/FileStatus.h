#pragma once
// The NTSTATUS of the errors every file call can end with. Callers that
// know more (extended attributes, volume I/O) map their own errors first.
#include "platform/win/NtStatus.h"

namespace kestrune {

// STATUS_SUCCESS for 0; not found, path not found, access denied, sharing
// violation, a folder, a name too long, disk full; else STATUS_UNSUCCESSFUL.
NTSTATUS FileStatusFromErrno(int err);

} // namespace kestrune
