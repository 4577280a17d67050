#pragma once
// The table of open key handles and what a handle stands for.
#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <memory>

namespace kestrune::reg {

// What a handle refers to: a key of a hive with the access it was opened
// with. HKEY_CLASSES_ROOT has no fixed key; it is found (or created) below
// HKEY_CURRENT_USER on each call.
struct KeyRef {
    std::shared_ptr<Hive> hive;
    std::int64_t id = 0;
    REGSAM access = 0;
    bool predefined = false;
    bool classesRoot = false;
};

// Looks a handle up; 6 (ERROR_INVALID_HANDLE) when it is not open.
LONG LookupKey(HKEY key, KeyRef& ref);

// Registers an open key and returns its new handle.
HKEY AddKey(KeyRef ref);

// Forgets a handle; false when it was not open.
bool RemoveKey(HKEY key);

// The access a request for desired amounts to (generic rights mapped).
REGSAM NormalizeAccess(REGSAM desired);
bool WantsWrite(REGSAM access);

} // namespace kestrune::reg
