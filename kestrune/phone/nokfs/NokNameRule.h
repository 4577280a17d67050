#pragma once
// The names a phone's file system can hold (PhoneCanHoldName and
// PhoneCanHoldFolderName, the rule kestrunefsd applies too while no service
// takes an operation). An item of the drive under another name could never
// reach the phone: it is refused where it would be made or named
// (STATUS_OBJECT_NAME_INVALID, "Invalid argument" for the user), never kept
// on the drive alone without a word.
#include <string>

#include "platform/fsd/FsdNames.h"
#include "platform/win/NtStatus.h"

namespace kestrune {

// The refusal of such a name, logged under category ("CREATE", "RENAME").
NTSTATUS RefuseNameThePhoneCannotHold(const char* category, const std::string& name);

} // namespace kestrune
