// Whether the phone's copy of a file holds the drive's content: two copies
// of one name that no record ties together (made on both sides, or a copy
// whose record was not written when the process ended) are one file only
// when their bytes are. The phone's copy is read into the transfer folder,
// compared there and removed again.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

// Reads up to size bytes (less only at the end of the file); -1 on error.
ssize_t ReadFull(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

ContentMatch CompareFiles(const std::string& a, const std::string& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fa < 0) {
        return ContentMatch::Unknown;
    }
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fb < 0) {
        ::close(fa);
        return ContentMatch::Unknown;
    }
    ContentMatch match = ContentMatch::Same;
    std::array<char, 64 * 1024> ba{};
    std::array<char, 64 * 1024> bb{};
    for (;;) {
        const ssize_t na = ReadFull(fa, ba.data(), ba.size());
        const ssize_t nb = ReadFull(fb, bb.data(), bb.size());
        if (na < 0 || nb < 0) {
            match = ContentMatch::Unknown;
            break;
        }
        if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
            match = ContentMatch::Different;
            break;
        }
        if (na == 0) {
            break;
        }
    }
    ::close(fa);
    ::close(fb);
    return match;
}

} // namespace

ContentMatch CNokFileSystem::ComparePhoneCopy(const std::string& phoneFolder,
                                              const std::string& name,
                                              const std::string& localPath) {
    const paths::MappedPath local = paths::MapLocalPath(localPath);
    if (!local) {
        return ContentMatch::Unknown;
    }
    std::string copy;
    if (FetchForComparison(phoneFolder, name, &copy) < 0) {
        return ContentMatch::Unknown;
    }
    const ContentMatch match = CompareFiles(copy, local.path);
    ::unlink(copy.c_str());
    return match;
}

} // namespace kestrune
