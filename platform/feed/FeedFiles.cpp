/*
 * Turns a local folder path into an existing POSIX folder, cleans names that come from outside,
 * creates files without overwriting, and reads whole regular files. WriteNewFile tries stem, then
 * "stem (2)" and onward. Each candidate must pass IsSafeName before an exclusive create, and a
 * file left incomplete by a failed write or close is unlinked.
 */
#include "platform/feed/FeedFiles.h"

#include "platform/paths/LocalPath.h"
#include "platform/paths/PathValidator.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::feed {

namespace {

// Length of the UTF-8 sequence starting at s[i]; 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Lead-byte patterns: 110xxxxx gives 2 bytes, 1110xxxx gives 3 and 11110xxx gives 4; for
    // example, 0xC3 >> 5 is 6, so its length is 2.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    // A sequence running past the end of the text counts as invalid.
    if (len == 0 || i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return len;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is treated as failure so the loop cannot spin forever.
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::optional<std::string> FeedFolder(std::string_view localFolder) {
    if (localFolder.empty())
        return std::nullopt;
    const paths::MappedPath mapped = paths::MapLocalPath(localFolder);
    if (!mapped)
        return std::nullopt;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted.
    if (stat(mapped.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return mapped.path;
}

std::string CleanFileName(std::string_view name, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = Utf8Length(name, i);
        if (len == 0) {
            // An invalid byte becomes "_" and only that one byte is consumed; for example, a lone
            // 0x80 gives "_".
            out += '_';
            ++i;
            continue;
        }
        if (len == 1) {
            const char c = name[i];
            const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            // Control characters become spaces, so any at either end are trimmed below.
            if (control)
                out += ' ';
            else if (std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos)
                out += c;
        } else {
            out.append(name.substr(i, len));
        }
        i += len;
    }
    // Trim blanks and dots at both ends (no hidden files, no "." or "..").
    const auto first = out.find_first_not_of(" \t.");
    // A name of only blanks and dots, such as "...", leaves nothing.
    if (first == std::string::npos)
        return {};
    out.erase(0, first);
    out.erase(out.find_last_not_of(" \t.") + 1);
    if (out.size() > maxBytes) {
        std::size_t cut = maxBytes;
        // Backs up over continuation bytes so the cut falls before a lead byte. With maxBytes 5
        // and "abcdé" (6 bytes, é at 4 to 5), out[5] is a continuation byte, so cut becomes 4 and
        // the result is "abcd".
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        // The cut can expose a trailing blank or dot, so the end is trimmed again; an empty result
        // stays empty.
        out.erase(out.find_last_not_of(" \t.") + 1);
    }
    return out;
}

bool IsSafeName(std::string_view name) {
    return paths::ValidateName(name) == paths::NameError::None;
}

std::optional<std::string> WriteNewFile(const std::string& folder, const std::string& stem,
                                        const std::string& ext, std::string_view data,
                                        std::optional<std::int64_t> mtime) {
    for (int n = 1; n < 1000; ++n) {
        // n = 1 gives the plain name; later rounds give "stem (2).ext" up to "stem (999).ext".
        const std::string name = n == 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
        // A candidate the validator refuses ends the search rather than moving to the next number.
        if (!IsSafeName(name))
            return std::nullopt;
        const std::string path = folder + "/" + name;
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Only a taken name moves on to the next number; any other error gives up.
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        bool ok = WriteAll(fd, data);
        if (ok && mtime) {
            const timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
            // Access and modification times are both set to mtime; a failure here is ignored.
            futimens(fd, times);
        }
        // A failing close also counts, since some write errors appear only at close.
        ok = close(fd) == 0 && ok;
        if (!ok) {
            // The partly written file is removed, so a failure leaves nothing behind.
            unlink(path.c_str());
            return std::nullopt;
        }
        return name;
    }
    // All 999 candidate names were taken.
    return std::nullopt;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Only regular files are read; a folder or device is refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // An interrupted read is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return data;
}

} // namespace kestrune::feed
