/*
 * Checks names and paths from the driver against the drive's and a phone's rules, turns POSIX
 * paths into drive paths, and maps the service's reply status to the errno a user's operation
 * fails with.
 */
#include "platform/fsd/FsdNames.h"

#include "platform/win/Utf.h"

#include <cerrno>

namespace kestrune {

bool IsAcceptableDriveName(std::string_view name) {
    return IsValidUtf8(name) && name.find('?') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

bool PhoneCanHoldName(std::string_view name) {
    // Empty is tested first, so back() is never read on an empty name; "a " fails on its trailing
    // space.
    if (name.empty() || name == "." || name == ".." || name.back() == ' ') {
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Only single bytes below 0x20 and 0x7F are refused; bytes of 0x80 and up, the parts of
        // multibyte UTF-8, pass.
        if (u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

bool PhoneCanHoldFolderName(std::string_view name) {
    return PhoneCanHoldName(name) && name.back() != '.';
}

bool IsAcceptableDrivePath(std::string_view posixPath) {
    // The rules are per character and "/" is not among the refused ones, so checking the whole
    // path checks every component at once.
    return IsAcceptableDriveName(posixPath);
}

std::u16string ToDrivePath(std::string_view posixPath) {
    std::u16string out = Utf8ToUtf16Lossy(posixPath);
    for (char16_t& c : out) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    // An empty path, the top folder, becomes "\".
    if (out.empty()) {
        out.push_back(u'\\');
    }
    return out;
}

std::string_view FirstComponent(std::string_view posixPath) {
    std::size_t start = posixPath.find_first_not_of('/');
    if (start == std::string_view::npos) {
        return {};
    }
    std::size_t end = posixPath.find('/', start);
    // For "//P" no slash follows, end is npos, and substr keeps the rest: "P".
    return posixPath.substr(start, end == std::string_view::npos ? end : end - start);
}

int ErrnoFromReplyStatus(NTSTATUS status) {
    if (status >= 0) {
        return 0;
    }
    switch (static_cast<std::uint32_t>(status)) {
    case 0xC0000022:
        return EACCES;
    case 0xC0000017:
        return ENOSPC;
    case 0xC0000033:
        return EINVAL;
    case 0xC0000120:
        return ECANCELED;
    case 0xC0000035: // STATUS_OBJECT_NAME_COLLISION
        return EEXIST;
    case 0xC00000D4: // STATUS_NOT_SAME_DEVICE: mv copies and deletes by itself
        return EXDEV;
    case 0xC0000101: // STATUS_DIRECTORY_NOT_EMPTY
        return ENOTEMPTY;
    // Any other failure status becomes EIO.
    default:
        return EIO;
    }
}

} // namespace kestrune
