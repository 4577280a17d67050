// format-image PATH BYTES: formats an image file headlessly, for developers.
// The file is made (sparse) or cut to BYTES first; BYTES 0 formats the file
// at the size it has. An image in use (attached as a drive) is refused
// untouched, and a file made here is removed again when the format fails.
#include "kestrune/app/ext2/ImageFileFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace kestrune;

namespace {

constexpr const char* kUsage =
    "usage: format-image PATH BYTES\n"
    "\n"
    "Formats the image file PATH as an empty ext2 volume (1 KiB blocks), as\n"
    "kestrune formats its drive image. The file is created (sparse) or cut to\n"
    "BYTES first; BYTES 0 formats it at the size it has. An image that is\n"
    "attached as a drive is refused before anything touches it; a file created\n"
    "here is removed again when the format fails. Exit 0 when formatted,\n"
    "1 when not, 2 for wrong arguments.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(argv[2], &end, 10);
    if (errno || !end || *end || argv[2][0] == '-' || argv[2][0] == '\0') {
        std::fprintf(stderr, "format-image: BYTES must be a number: %s\n", argv[2]);
        return 2;
    }
    std::string message;
    if (ext2::FormatImageFile(argv[1], bytes, &message) != 0) {
        std::fprintf(stderr, "format-image: %s\n", message.c_str());
        return 1;
    }
    return 0;
}
