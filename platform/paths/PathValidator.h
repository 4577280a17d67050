#pragma once
// The one check of names and paths that come from outside the program
// (driver requests, bus callers, phone listings, mail senders, attachment
// names). A name that passes cannot leave the folder it is joined to: it is
// valid UTF-8, holds no NUL and no separator ("/" or "\"), and is neither
// "." nor "..". A path passes when every component between separators does.
#include <string_view>

namespace kestrune::paths {

enum class NameError {
    None = 0,
    Empty,             // the name (or the whole path) is empty
    InvalidUtf8,       // not well-formed UTF-8
    ContainsNul,       // holds a NUL character
    ContainsSeparator, // a name holding "/" or "\"
    DotComponent,      // "." or ".." as a name or a path component
};

// A short English description of the error, for log lines and replies.
const char* NameErrorText(NameError error);

// Checks one name (a single path component).
NameError ValidateName(std::string_view name);

// Checks a path whose components are separated by "\" or "/"; empty
// components (a leading separator, "\\" between components) are allowed.
NameError ValidatePath(std::string_view path);

} // namespace kestrune::paths
