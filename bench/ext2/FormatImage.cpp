// format-image PATH BYTES: formats an image file headlessly, for developers.
// The file is made (sparse) or cut to BYTES first; BYTES 0 formats the file
// at the size it has.
#include "kestrune/app/ext2/Ext2Formatter.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace kestrune;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: format-image PATH BYTES\n");
        return 2;
    }
    const char* path = argv[1];
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(argv[2], &end, 10);
    if (errno || !end || *end || argv[2][0] == '-') {
        std::fprintf(stderr, "format-image: BYTES must be a number: %s\n", argv[2]);
        return 2;
    }
    if (bytes) {
        const int fd = ::open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            std::fprintf(stderr, "format-image: %s: %s\n", path, std::strerror(errno));
            if (fd >= 0)
                ::close(fd);
            return 1;
        }
        ::close(fd);
    }
    // the formatter takes absolute names only
    char* absolute = ::realpath(path, nullptr);
    if (!absolute) {
        std::fprintf(stderr, "format-image: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const int result = ext2::FormatExt2Volume(absolute, static_cast<ULONG>(bytes / 1024));
    std::free(absolute);
    if (result != 0) {
        const DWORD err = GetLastError();
        std::fprintf(stderr, "format-image: cannot format %s: %s (%u)\n", path, Win32ErrorName(err),
                     static_cast<unsigned>(err));
        return 1;
    }
    return 0;
}
