#pragma once
// The status the driver gets when the phone refused to delete, move or
// replace an item: the user's operation fails with it and the item stays.
#include "platform/win/NtStatus.h"

#include <cstdint>

namespace kestrune {

// A refusal of the phone's permissions is "access denied", a folder that
// keeps items "not empty", a name already taken a name collision, anything
// else an I/O error.
NTSTATUS PhoneRefusalStatus(std::uint32_t result);

} // namespace kestrune
