/*
 * Builds a little-endian 64-bit x86-64 ELF image and writes it to a file in this order: the ELF
 * header, the caller's bytes as one allocated section, the section-name string table, zero padding
 * to an 8-byte boundary, and three section headers. The result is whether the stream stayed good
 * after every write, so a failed open or write shows as false.
 */
#include "platform/version/testing/ElfFixture.h"

#include <cstring>
#include <elf.h>
#include <fstream>

namespace kestrune::version::testing {

bool WriteElfWithSection(const std::string& path, const std::string& sectionName,
                         const std::vector<std::uint8_t>& bytes) {
    // Layout: header, section bytes, section-name table, section headers
    // (null, the section, the name table).
    const std::string names = std::string("\0", 1) + sectionName + '\0' + ".shstrtab" + '\0';
    const std::uint64_t dataAt = sizeof(Elf64_Ehdr);
    const std::uint64_t namesAt = dataAt + bytes.size();
    std::uint64_t headersAt = namesAt + names.size();
    // Rounds up to a multiple of 8. For example, 5 data bytes and the name ".v" give 64 + 5 + 14 =
    // 83, which rounds to 88.
    headersAt = (headersAt + 7) & ~std::uint64_t{7};

    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_shoff = headersAt;
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 3;
    eh.e_shstrndx = 2;

    Elf64_Shdr sh[3]{};
    sh[1].sh_name = 1;
    sh[1].sh_type = SHT_PROGBITS;
    sh[1].sh_flags = SHF_ALLOC;
    sh[1].sh_offset = dataAt;
    sh[1].sh_size = bytes.size();
    sh[1].sh_addralign = 4;
    // Skips the leading NUL, the section name and its terminator to reach ".shstrtab".
    sh[2].sh_name = static_cast<Elf64_Word>(1 + sectionName.size() + 1);
    sh[2].sh_type = SHT_STRTAB;
    sh[2].sh_offset = namesAt;
    sh[2].sh_size = names.size();
    sh[2].sh_addralign = 1;

    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(&eh), sizeof eh);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    f.write(names.data(), static_cast<std::streamsize>(names.size()));
    // Zero to seven bytes that fill the gap between the end of the name table and the aligned
    // header offset.
    const std::string pad(headersAt - namesAt - names.size(), '\0');
    f.write(pad.data(), static_cast<std::streamsize>(pad.size()));
    f.write(reinterpret_cast<const char*>(sh), sizeof sh);
    return f.good();
}

} // namespace kestrune::version::testing
