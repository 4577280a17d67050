/*
 * A phone location is either the root (the list of drives) or a drive plus folder parts. Text
 * renders it as two backslashes, the drive and the parts. ParsePhonePath turns text into a
 * location, absolute or relative to current, and the name checks decide which parts are accepted.
 */
#include "platform/conapi/sim/PhonePath.h"

#include "platform/conapi/ConaResultCodes.h"
#include "platform/win/Utf.h"

namespace kestrune::conasim {

std::string PhoneLocation::Text() const {
    std::string s = "\\\\";
    if (root)
        return s;
    s += drive;
    for (const auto& p : parts)
        s += "\\" + p;
    return s;
}

// From the root, the first name becomes the drive; after that, names are folder parts.
PhoneLocation PhoneLocation::Child(const std::string& name) const {
    PhoneLocation c = *this;
    if (c.root) {
        c.root = false;
        c.drive = name;
    } else {
        c.parts.push_back(name);
    }
    return c;
}

bool IsValidLookupName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find_first_of("\\/") != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    return IsValidUtf8(name);
}

// New names must also pass the lookup checks, and may not end in a space, hold control characters
// or hold any of :*?"<>|.
bool IsValidNewName(const std::string& name) {
    if (!IsValidLookupName(name) || name.back() == ' ')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    return name.find_first_of(":*?\"<>|") == std::string::npos;
}

std::uint32_t ParsePhonePath(const std::string& path, const PhoneLocation& current,
                             PhoneLocation* out) {
    if (path.empty() || path.find('/') != std::string::npos ||
        path.find('\0') != std::string::npos || !IsValidUtf8(path))
        return ECONA_FOLDER_NAME_INVALID;
    // The leading backslashes choose the base. "Data" (none) is relative to current, "\\C:\Data"
    // (two or three) is absolute, and any other count is rejected.
    std::size_t lead = 0;
    while (lead < path.size() && path[lead] == '\\')
        ++lead;
    PhoneLocation loc;
    if (lead == 0) {
        loc = current;
    } else if (lead == 2 || lead == 3) {
        loc = PhoneLocation{};
    } else {
        return ECONA_FOLDER_NAME_INVALID; // "\", "\x" or four and more
    }
    std::string rest = path.substr(lead);
    if (!rest.empty() && rest.back() == '\\')
        rest.pop_back(); // one trailing backslash ("\\C:\") is tolerated
    // Two or three backslashes alone (after one trailing one is removed) name the root.
    if (rest.empty()) {
        if (lead == 0)
            return ECONA_FOLDER_NAME_INVALID;
        *out = loc;
        return 0;
    }
    std::size_t start = 0;
    while (true) {
        // Splitting on every backslash turns a doubled one into an empty part, which fails
        // validation: "\\C:\a\\b" is rejected, while "\\C:\a\" gives drive "C:" and parts ["a"].
        const auto bs = rest.find('\\', start);
        const std::string part =
            rest.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        if (!IsValidLookupName(part))
            return ECONA_FOLDER_NAME_INVALID;
        loc = loc.Child(part);
        if (bs == std::string::npos)
            break;
        start = bs + 1;
    }
    *out = loc;
    return 0;
}

} // namespace kestrune::conasim
