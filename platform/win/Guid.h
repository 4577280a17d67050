#pragma once
// GUID with the Windows layout and its registry string form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    bool operator==(const GUID&) const = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& g);

// Parses the form above, braces optional, any case.
std::optional<GUID> GuidFromString(std::string_view s);

// A new random GUID (version 4).
GUID NewGuid();

} // namespace kestrune
