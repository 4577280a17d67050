/*
 * Keeps a per-thread Win32 last error, names Win32 codes for messages, and maps errno values to
 * Win32 codes. Each thread sees only the value it set itself, and it starts as ERROR_SUCCESS.
 */
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <cstdio>

namespace kestrune {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD error) {
    t_lastError = error;
}

const char* Win32ErrorName(DWORD error) {
    switch (error) {
// Each entry expands to a case that returns the constant's own name as a string. Case labels must
// be distinct, so two names with the same number here would not compile.
#define KESTRUNE_ERR(n)                                                                            \
    case n:                                                                                        \
        return #n;
        KESTRUNE_ERR(ERROR_SUCCESS)
        KESTRUNE_ERR(ERROR_INVALID_FUNCTION)
        KESTRUNE_ERR(ERROR_FILE_NOT_FOUND)
        KESTRUNE_ERR(ERROR_PATH_NOT_FOUND)
        KESTRUNE_ERR(ERROR_ACCESS_DENIED)
        KESTRUNE_ERR(ERROR_INVALID_HANDLE)
        KESTRUNE_ERR(ERROR_NOT_ENOUGH_MEMORY)
        KESTRUNE_ERR(ERROR_INVALID_DATA)
        KESTRUNE_ERR(ERROR_OUTOFMEMORY)
        KESTRUNE_ERR(ERROR_NO_MORE_FILES)
        KESTRUNE_ERR(ERROR_NOT_READY)
        KESTRUNE_ERR(ERROR_WRITE_FAULT)
        KESTRUNE_ERR(ERROR_READ_FAULT)
        KESTRUNE_ERR(ERROR_GEN_FAILURE)
        KESTRUNE_ERR(ERROR_SHARING_VIOLATION)
        KESTRUNE_ERR(ERROR_LOCK_VIOLATION)
        KESTRUNE_ERR(ERROR_HANDLE_EOF)
        KESTRUNE_ERR(ERROR_NOT_SUPPORTED)
        KESTRUNE_ERR(ERROR_FILE_EXISTS)
        KESTRUNE_ERR(ERROR_INVALID_PARAMETER)
        KESTRUNE_ERR(ERROR_BROKEN_PIPE)
        KESTRUNE_ERR(ERROR_DISK_FULL)
        KESTRUNE_ERR(ERROR_INSUFFICIENT_BUFFER)
        KESTRUNE_ERR(ERROR_INVALID_NAME)
        KESTRUNE_ERR(ERROR_DIR_NOT_EMPTY)
        KESTRUNE_ERR(ERROR_BAD_ARGUMENTS)
        KESTRUNE_ERR(ERROR_BAD_PATHNAME)
        KESTRUNE_ERR(ERROR_BUSY)
        KESTRUNE_ERR(ERROR_ALREADY_EXISTS)
        KESTRUNE_ERR(ERROR_FILENAME_EXCED_RANGE)
        KESTRUNE_ERR(ERROR_MORE_DATA)
        KESTRUNE_ERR(ERROR_NO_MORE_ITEMS)
        KESTRUNE_ERR(ERROR_DIRECTORY)
        KESTRUNE_ERR(ERROR_STOPPED_ON_SYMLINK)
        KESTRUNE_ERR(ERROR_OPERATION_ABORTED)
        KESTRUNE_ERR(ERROR_IO_PENDING)
        KESTRUNE_ERR(ERROR_NOACCESS)
        KESTRUNE_ERR(ERROR_INVALID_FLAGS)
        KESTRUNE_ERR(ERROR_CANTOPEN)
        KESTRUNE_ERR(ERROR_REGISTRY_CORRUPT)
        KESTRUNE_ERR(ERROR_REGISTRY_IO_FAILED)
        KESTRUNE_ERR(ERROR_KEY_DELETED)
        KESTRUNE_ERR(ERROR_SERVICE_ALREADY_RUNNING)
        KESTRUNE_ERR(ERROR_SERVICE_NOT_ACTIVE)
        KESTRUNE_ERR(ERROR_NOT_FOUND)
        KESTRUNE_ERR(ERROR_CANCELLED)
        KESTRUNE_ERR(ERROR_TIMEOUT)
        KESTRUNE_ERR(ERROR_DATATYPE_MISMATCH)
        KESTRUNE_ERR(ERROR_UNSUPPORTED_TYPE)
        KESTRUNE_ERR(ERROR_RESOURCE_DATA_NOT_FOUND)
        KESTRUNE_ERR(ERROR_RESOURCE_TYPE_NOT_FOUND)
#undef KESTRUNE_ERR
    default:
        break;
    }
    // Unnamed codes are formatted into a per-thread buffer, for example 9999 as "ERROR_9999". The
    // pointer stays valid until that thread next asks for an unnamed code. Six letters, up to ten
    // digits and the NUL fit in 32 bytes.
    thread_local char buf[32];
    std::snprintf(buf, sizeof buf, "ERROR_%u", static_cast<unsigned>(error));
    return buf;
}

// Mirrors FileStatusFromErrno for the Win32 side with more cases. Unlisted values become
// ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return ERROR_BUSY;
    case EWOULDBLOCK:
        // A lock that could not be taken without waiting is reported as a lock violation rather
        // than busy.
        return ERROR_LOCK_VIOLATION;
    case EISDIR:
        // A folder where a file was expected gives ERROR_DIRECTORY, while the NTSTATUS mapping
        // gives STATUS_FILE_IS_A_DIRECTORY.
        return ERROR_DIRECTORY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ECANCELED:
        return ERROR_CANCELLED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace kestrune
