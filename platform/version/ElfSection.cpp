/*
 * Finds one named section in an ELF file and copies its bytes out, treating any header that points
 * outside the file or past set limits as damaged. ReadElfSection opens the file, checks the
 * identification bytes and picks the 32-bit or 64-bit header layout. Find then reads the section
 * header table through File::ReadAt, loads the section-name string table, and scans the headers
 * for a name equal to the wanted one.
 */
#include "platform/version/ElfSection.h"

#include "platform/win/Win32Error.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::version {

namespace {

// Owns the descriptor and closes it on destruction, so every early return in ReadElfSection
// releases it; copying is deleted so that it is closed only once.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0)
            close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Loops because pread may return fewer bytes than asked. An interrupted call is retried, while
    // end of file (0) or an error returns false.
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) const {
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            const ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

// The parts of a section header that matter here, from either class.
struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

template <typename Ehdr, typename Shdr>
SectionResult Find(const File& f, std::uint64_t fileSize, const std::string& wanted,
                   std::vector<std::uint8_t>& out, std::size_t maxSize) {
    Ehdr eh;
    if (!f.ReadAt(0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shoff == 0)
        return SectionResult::NotElf;
    // Reads the header at index from the table at e_shoff, refusing any entry that would end past
    // the file's size.
    auto readSection = [&](std::uint64_t index, Section& s) {
        Shdr sh;
        const std::uint64_t at = eh.e_shoff + index * sizeof(Shdr);
        if (at + sizeof sh > fileSize || !f.ReadAt(at, &sh, sizeof sh))
            return false;
        s.name = sh.sh_name;
        s.type = sh.sh_type;
        s.offset = sh.sh_offset;
        s.size = sh.sh_size;
        s.link = sh.sh_link;
        return true;
    };
    Section first;
    if (!readSection(0, first))
        return SectionResult::NotElf;
    // Following the ELF format, a file with many sections keeps the real count in section 0's size
    // and the string-table index in its link. The cap of 65536 bounds the scan.
    std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : first.size;
    std::uint64_t strIndex = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : first.link;
    if (count > 65536 || strIndex >= count)
        return SectionResult::NotElf;
    Section names;
    if (!readSection(strIndex, names) || names.offset + names.size > fileSize ||
        names.size > (1u << 24))
        return SectionResult::NotElf;
    std::vector<char> table(names.size);
    if (!table.empty() && !f.ReadAt(names.offset, table.data(), table.size()))
        return SectionResult::NotElf;

    // Index 0 is the reserved null section, so the scan starts at 1; the first header with the
    // wanted name wins.
    for (std::uint64_t i = 1; i < count; ++i) {
        Section s;
        if (!readSection(i, s))
            return SectionResult::NotElf;
        if (s.name >= table.size())
            continue;
        const char* n = table.data() + s.name;
        const std::size_t room = table.size() - s.name;
        // strnlen stops at the table's end, so a name without its NUL is still measured in bounds.
        // A wanted "abc" matches only a name of exactly three bytes, not "abcd".
        if (strnlen(n, room) != wanted.size() || std::memcmp(n, wanted.data(), wanted.size()) != 0)
            continue;
        // A matching section that has no bytes in the file or is larger than maxSize counts as
        // damaged, not as absent.
        if (s.type == SHT_NOBITS || s.size > maxSize || s.offset + s.size > fileSize)
            return SectionResult::NotElf;
        out.resize(s.size);
        if (!out.empty() && !f.ReadAt(s.offset, out.data(), out.size()))
            return SectionResult::NotElf;
        return SectionResult::Found;
    }
    return SectionResult::NoSection;
}

} // namespace

SectionResult ReadElfSection(const std::string& path, const std::string& name,
                             std::vector<std::uint8_t>& out, DWORD& error, std::size_t maxSize) {
    out.clear();
    error = ERROR_SUCCESS;
    // O_NONBLOCK keeps open from waiting on a FIFO or device; the S_ISREG check below then rejects
    // such files.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = Win32ErrorFromErrno(errno);
        return SectionResult::FileMissing;
    }
    File f(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return SectionResult::NotElf;
    unsigned char ident[EI_NIDENT];
    // Only little-endian files pass; big-endian ones are reported as NotElf.
    if (!f.ReadAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB)
        return SectionResult::NotElf;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (ident[EI_CLASS] == ELFCLASS64)
        return Find<Elf64_Ehdr, Elf64_Shdr>(f, size, name, out, maxSize);
    if (ident[EI_CLASS] == ELFCLASS32)
        return Find<Elf32_Ehdr, Elf32_Shdr>(f, size, name, out, maxSize);
    return SectionResult::NotElf;
}

} // namespace kestrune::version
