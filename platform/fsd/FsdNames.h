#pragma once
// Names and paths as the driver hands them up.
#include "platform/win/NtStatus.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// The longest name of an item of the drive, in bytes of its UTF-8: what an
// ext2 folder entry holds (the image's), and any file system the drive may
// lie on. fuse2fs does not refuse a longer one itself: it writes the name's
// length cut to one byte into the folder, which damages the folder.
inline constexpr std::size_t DRIVE_NAME_MAX_BYTES = 255;

// Whether name fits an item of the drive (DRIVE_NAME_MAX_BYTES).
constexpr bool FitsDriveName(std::string_view name) {
    return name.size() <= DRIVE_NAME_MAX_BYTES;
}

// A name the drive accepts: valid UTF-8, and neither "?" (it separates the
// two paths of a rename) nor "\" (the separator of drive paths).
bool IsAcceptableDriveName(std::string_view name);

// The names a phone's file system can hold, as its memory drives have it:
// not empty, not "." or "..", no control character, none of
// \ / : * ? " < > |, and no space at the end. An item of the drive under
// another name could never reach the phone, so it is refused wherever such
// an item would be made or named, by the service and, while no service
// takes the operation, by the driver alike.
bool PhoneCanHoldName(std::string_view name);
// The same for a folder, whose name must not end in "." either: the drive
// never lists a phone folder so named, so that it would stay on the drive
// alone, made again on the phone at every listing.
bool PhoneCanHoldFolderName(std::string_view name);

// True when every component of the POSIX path ("/a/b") is acceptable.
bool IsAcceptableDrivePath(std::string_view posixPath);

// "/P/sub" -> "\P\sub" ("/" -> "\"). The path must be acceptable.
std::u16string ToDrivePath(std::string_view posixPath);

// The first component of a POSIX path ("/P/sub" -> "P"; "/" -> "").
std::string_view FirstComponent(std::string_view posixPath);

// The errno with which a user's operation fails for the service's answer;
// 0 when the answer lets the operation go ahead (any status >= 0).
int ErrnoFromReplyStatus(NTSTATUS status);

} // namespace kestrune
