/*
 * Cleans phone and drive names into folder names and splits backslash paths below a root.
 * MakeFolderName runs RemoveInvalidNameChars on a copy, then asks the path validator whether what
 * is left is usable, returning the fallback when it is not.
 */
#include "kestrune/core/rootfolders/FolderNames.h"

#include <algorithm>
#include <cstring>

#include "platform/paths/PathValidator.h"

namespace kestrune {
namespace {

bool IsTrimmedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

void RemoveInvalidNameChars(std::string& name) {
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end && IsTrimmedSpace(name[begin])) {
        ++begin;
    }
    while (end > begin && IsTrimmedSpace(name[end - 1])) {
        --end;
    }
    name = name.substr(begin, end - begin);
    static const char kInvalid[] = "/\\:*|?<>\"";
    // The c != '\0' test is needed because strchr also matches the terminating NUL of kInvalid;
    // embedded NULs are therefore kept and left for ValidateName to judge.
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](char c) { return c != '\0' && std::strchr(kInvalid, c); }),
               name.end());
}

std::string MakeFolderName(std::string_view name, std::string_view fallback) {
    std::string cleaned(name);
    RemoveInvalidNameChars(cleaned);
    // Example: " : " trims to ":", strips to "", and the validator refuses it, so the fallback
    // comes back.
    if (paths::ValidateName(cleaned) == paths::NameError::None) {
        return cleaned;
    }
    return std::string(fallback);
}

void SplitParentAndName(const std::string& path, std::string& parent, std::string& name) {
    if (path == "\\") {
        parent = "\\";
        name.clear();
        return;
    }
    const std::size_t last = path.rfind('\\');
    if (last == std::string::npos || last == 0) {
        parent = "\\";
        // The empty check matters because substr(1) on an empty string throws out_of_range.
        name = path.empty() ? std::string() : path.substr(1);
        return;
    }
    parent = path.substr(0, last);
    name = path.substr(last + 1);
}

} // namespace kestrune
