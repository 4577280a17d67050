/*
 * Reads the GNU build id of an ELF image mapped in this process by walking its headers in memory.
 * The ELF header locates the program headers. The first PT_LOAD segment at file offset 0 gives the
 * load bias. Each PT_NOTE segment is then scanned note by note for a build-id note named GNU.
 * Every read goes through SafeReadMemory, so unreadable memory makes a step give up with 0 or
 * false instead of faulting.
 */
#include "platform/crashdump/ElfBuildId.h"

#include "platform/crashdump/SignalSafe.h"

#include <elf.h>

namespace kestrune::crashdump {

namespace {
// Program headers past the 64th are never examined.
constexpr std::size_t kMaxPhdrs = 64;
// Only the first 2048 bytes of a longer note segment are scanned.
constexpr std::size_t kMaxNoteBytes = 2048;
} // namespace

bool LooksLikeElf(std::uint64_t base) {
    unsigned char ident[SELFMAG];
    if (SafeReadMemory(base, ident, SELFMAG) != SELFMAG)
        return false;
    for (int i = 0; i < SELFMAG; ++i)
        if (ident[i] != static_cast<unsigned char>(ELFMAG[i]))
            return false;
    return true;
}

std::size_t ReadBuildIdFromMemory(std::uint64_t base, std::uint8_t* out, std::size_t capacity) {
    Elf64_Ehdr eh;
    if (SafeReadMemory(base, &eh, sizeof eh) != sizeof eh || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    Elf64_Phdr ph[kMaxPhdrs];
    const std::size_t count = eh.e_phnum < kMaxPhdrs ? eh.e_phnum : kMaxPhdrs;
    const std::size_t bytes = count * sizeof(Elf64_Phdr);
    if (SafeReadMemory(base + eh.e_phoff, ph, bytes) != bytes)
        return 0;

    // The load bias: where the segment at file offset 0 landed, less its
    // link-time address.
    std::uint64_t bias = base;
    for (std::size_t i = 0; i < count; ++i)
        if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) {
            // Example: a library mapped at 0x7f0000000000 whose first segment has p_vaddr 0 gives
            // bias 0x7f0000000000, while an executable linked and mapped at 0x400000 gives bias 0.
            bias = base - ph[i].p_vaddr;
            break;
        }

    // This buffer is static because the stack may be a small alternate signal stack, so every call
    // shares it.
    static unsigned char notes[kMaxNoteBytes];
    for (std::size_t i = 0; i < count; ++i) {
        if (ph[i].p_type != PT_NOTE)
            continue;
        std::size_t size = ph[i].p_memsz < kMaxNoteBytes ? ph[i].p_memsz : kMaxNoteBytes;
        if (SafeReadMemory(bias + ph[i].p_vaddr, notes, size) != size)
            continue;
        std::size_t pos = 0;
        while (pos + sizeof(Elf64_Nhdr) <= size) {
            Elf64_Nhdr nh;
            for (std::size_t k = 0; k < sizeof nh; ++k)
                reinterpret_cast<unsigned char*>(&nh)[k] = notes[pos + k];
            const std::size_t nameAt = pos + sizeof nh;
            // The name and descriptor are each padded to 4 bytes. A 4-byte name with a 20-byte id
            // gives descAt = pos + 16 and next = pos + 36.
            const std::size_t descAt = nameAt + ((nh.n_namesz + 3u) & ~3u);
            const std::size_t next = descAt + ((nh.n_descsz + 3u) & ~3u);
            // A note whose descriptor runs past the bytes read ends the scan of this segment.
            if (descAt > size || descAt + nh.n_descsz > size)
                break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && notes[nameAt] == 'G' &&
                notes[nameAt + 1] == 'N' && notes[nameAt + 2] == 'U' && notes[nameAt + 3] == 0) {
                // A longer id is cut to capacity, and the cut length is what is returned.
                const std::size_t n = nh.n_descsz < capacity ? nh.n_descsz : capacity;
                for (std::size_t k = 0; k < n; ++k)
                    out[k] = notes[descAt + k];
                return n;
            }
            pos = next;
        }
    }
    return 0;
}

} // namespace kestrune::crashdump
