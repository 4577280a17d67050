#pragma once
// Reading and writing one value of the settings key with the store's rules.
#include "platform/registry/Registry.h"

#include <cstddef>
#include <string>

namespace kestrune::settings {

// A REG_DWORD of exactly four bytes from an open key.
bool ReadDword(HKEY key, const char* name, DWORD& value);

// A REG_SZ or REG_EXPAND_SZ (returned as stored) of at most maxLength UTF-16
// units, NUL-terminated, with an even byte count.
bool ReadString(HKEY key, const char* name, std::size_t maxLength, std::string& value);

// Opens the settings key under root for reading: the key, or null.
HKEY OpenForRead(HKEY root);

// Writes under HKEY_CURRENT_USER, creating the key when it cannot be opened.
bool WriteDword(const char* name, DWORD value);
bool WriteString(const char* name, const std::string& value);

} // namespace kestrune::settings
