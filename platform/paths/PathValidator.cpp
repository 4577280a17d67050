/*
 * Checks outside names and paths in a fixed order: the whole text first (empty, then NUL, then
 * UTF-8), then, for a name, any separator, and last each component against "." and "..". The first
 * failure found is the one returned.
 */
#include "platform/paths/PathValidator.h"

#include "platform/win/Utf.h"

namespace kestrune::paths {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

NameError CheckComponent(std::string_view c) {
    if (c == "." || c == "..")
        return NameError::DotComponent;
    return NameError::None;
}

// Checks what a name and a path share: the text as a whole.
NameError CheckText(std::string_view s) {
    if (s.empty())
        return NameError::Empty;
    if (s.find('\0') != std::string_view::npos)
        return NameError::ContainsNul;
    if (!IsValidUtf8(s))
        return NameError::InvalidUtf8;
    return NameError::None;
}

} // namespace

const char* NameErrorText(NameError error) {
    switch (error) {
    case NameError::None:
        return "valid";
    case NameError::Empty:
        return "empty name";
    case NameError::InvalidUtf8:
        return "name is not valid UTF-8";
    case NameError::ContainsNul:
        return "name contains a NUL character";
    case NameError::ContainsSeparator:
        return "name contains a path separator";
    case NameError::DotComponent:
        return "\".\" or \"..\" used as a name";
    }
    // Reached only for a value outside the enumerators.
    return "invalid name";
}

NameError ValidateName(std::string_view name) {
    if (const NameError e = CheckText(name); e != NameError::None)
        return e;
    for (char c : name)
        if (IsSeparator(c))
            return NameError::ContainsSeparator;
    return CheckComponent(name);
}

NameError ValidatePath(std::string_view path) {
    if (const NameError e = CheckText(path); e != NameError::None)
        return e;
    std::size_t start = 0;
    // The test is <= so the last component is checked too; empty components pass CheckComponent,
    // so "\a\\b\" is valid while "a\..\b" gives DotComponent.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (const NameError e = CheckComponent(path.substr(start, end - start));
            e != NameError::None)
            return e;
        start = end + 1;
    }
    return NameError::None;
}

} // namespace kestrune::paths
