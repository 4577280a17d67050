/*
 * Classifies paths by the extension and title of their last component, and reads the text of local
 * files. IsExcluded uses ExtensionOf and TitleOf. ExtractContent chooses by ExtensionOf, maps the
 * path with MapLocalPath, reads it with ReadWholeFile and turns UTF-16LE text into UTF-8.
 */
#include "kestrune/core/status/CFileContentExtractor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/paths/LocalPath.h"
#include "platform/win/Utf.h"

namespace kestrune {

namespace {

// The extension of the last component: from its last '.', dot included;
// empty when it has none.
std::string_view ExtensionOf(std::string_view path) {
    const auto sep = path.find_last_of("\\/");
    const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const auto dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

// The last component without its extension: "C:Thumbs.db" gives "Thumbs" and "a.b.c" gives "a.b".
std::string_view TitleOf(std::string_view path) {
    const auto sep = path.find_last_of("\\/");
    std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    // A drive "X:" in front of a bare name is not part of it.
    if (sep == std::string_view::npos && last.size() >= 2 && last[1] == ':')
        last.remove_prefix(2);
    const auto dot = last.rfind('.');
    return dot == std::string_view::npos ? last : last.substr(0, dot);
}

// Reads the file in 16 KiB blocks, retrying a read cut short by a signal. It returns false when
// the file cannot be opened or a read fails.
bool ReadWholeFile(const std::string& path, std::string& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char block[16 * 1024];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(block, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

} // namespace

CFileContentExtractor::CFileContentExtractor() = default;
CFileContentExtractor::~CFileContentExtractor() = default;

BOOL CFileContentExtractor::IsExcluded(const std::string& path, int, DWORD* result, int) {
    if (result)
        *result = 0;
    const std::string_view ext = ExtensionOf(path);
    if (TitleOf(path) == "Thumbs" && ext == ".db")
        return TRUE;
    // Only a ':' after the last dot, as in "a.txt:meta", counts; "a:b.txt" is not excluded.
    return ext.find(':') != std::string_view::npos ? TRUE : FALSE;
}

int CFileContentExtractor::ExtractContent(const std::string& path, std::string& out, int) {
    const std::string_view ext = ExtensionOf(path);
    if (ext == ".doc" || ext == ".shs")
        return 1;
    if (ext != ".txt" && ext != ".url")
        return 0;
    const paths::MappedPath mapped = paths::MapLocalPath(path);
    std::string data;
    // An unmappable path and an unreadable file both give 0 with out unchanged.
    if (!mapped || !ReadWholeFile(mapped.path, data))
        return 0;
    // The mark FF FE is dropped and each following pair is read low byte first. An odd trailing
    // byte is ignored, since the loop needs i + 1 < size.
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
        static_cast<unsigned char>(data[1]) == 0xFE) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data()) + 2;
        std::u16string wide;
        const std::size_t size = data.size() - 2;
        for (std::size_t i = 0; i + 1 < size; i += 2)
            wide += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        out += Utf16ToUtf8Lossy(wide);
    } else {
        out += data;
    }
    return 1;
}

} // namespace kestrune
