#pragma once
// The names a phone's file system can hold, as its memory drives have it:
// not empty, not "." or "..", no control character, none of
// \ / : * ? " < > |, and no space at the end. An item of the drive under
// another name could never reach the phone: it is refused where it would be
// made or named (STATUS_OBJECT_NAME_INVALID, "Invalid argument" for the
// user), never kept on the drive alone without a word.
#include <string>

#include "platform/win/NtStatus.h"

namespace kestrune {

bool PhoneCanHoldName(const std::string& name);
// The same for a folder, whose name must not end in "." either: the drive
// never lists a phone folder so named, so that it would stay on the drive
// alone, made again on the phone at every listing.
bool PhoneCanHoldFolderName(const std::string& name);

// The refusal of such a name, logged under category ("CREATE", "RENAME").
NTSTATUS RefuseNameThePhoneCannotHold(const char* category, const std::string& name);

} // namespace kestrune
