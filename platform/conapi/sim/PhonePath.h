#pragma once
// Phone paths as the phone link passes them: "\\" is the root that lists
// the memory drives, "\\C:" a drive root, "\\C:\a\b" a folder. The form with
// three leading backslashes ("\\\C:\a") means the same; a path without a
// leading backslash is relative to the current folder. "", a lone "\",
// "/", "." and ".." components, empty components and invalid UTF-8 are
// refused.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::conasim {

struct PhoneLocation {
    bool root = true;               // "\\": the list of memory drives
    std::string drive;              // drive name as given ("C:"), when not root
    std::vector<std::string> parts; // folders below the drive root

    // Canonical text: "\\" or "\\C:\a\b".
    std::string Text() const;
    // This location with one more component (a drive when at the root).
    PhoneLocation Child(const std::string& name) const;
};

// Parses path against the current folder. Returns 0 or the result code
// (ECONA_FOLDER_NAME_INVALID) for a refused path.
std::uint32_t ParsePhonePath(const std::string& path, const PhoneLocation& current,
                             PhoneLocation* out);

// A name that may be looked up in a folder: not empty, valid UTF-8, no "\"
// or "/", not "." or "..".
bool IsValidLookupName(const std::string& name);
// A name a new file or folder may get: a lookup name without control
// characters and without any of : * ? " < > | (names a phone's memory card
// cannot hold), and not ending in a space.
bool IsValidNewName(const std::string& name);

} // namespace kestrune::conasim
