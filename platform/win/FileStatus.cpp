/*
 * Maps a POSIX errno from a file call to the NTSTATUS a file API reports. Any errno not listed
 * becomes STATUS_UNSUCCESSFUL.
 */
#include "platform/win/FileStatus.h"

#include <cerrno>

namespace kestrune {

NTSTATUS FileStatusFromErrno(int err) {
    switch (err) {
    case 0:
        return STATUS_SUCCESS;
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // A read-only file system is reported as access denied, the same as missing permission.
    case EROFS:
        return STATUS_ACCESS_DENIED;
    case EBUSY:
        return STATUS_SHARING_VIOLATION;
    case EISDIR:
        return STATUS_FILE_IS_A_DIRECTORY;
    case ENAMETOOLONG:
        return STATUS_OBJECT_NAME_INVALID;
    case ENOSPC:
    case EDQUOT:
        return STATUS_DISK_FULL;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace kestrune
