/*
 * Writes a minidump of the crashing thread from inside a signal handler. MiniDumpWriteDump checks
 * its arguments and takes a busy flag, then WriteDump builds the file. It reads /proc/self/maps
 * once, skips room for the header and directory, and appends each stream through DumpFile, which
 * tracks the position and the first error. Each stream's offset and size go into DirectoryWriter,
 * and the directory and header are written last at the front. All scratch space is static, so only
 * one dump runs at a time.
 */
#include "platform/crashdump/MinidumpWriter.h"

#include "platform/crashdump/ElfBuildId.h"
#include "platform/crashdump/MinidumpFormat.h"
#include "platform/crashdump/ProcMaps.h"
#include "platform/crashdump/SignalSafe.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kestrune {

namespace {

using namespace minidump;
using crashdump::FixedText;
using crashdump::MapsCursor;
using crashdump::MapsLine;

// WriteDump adds exactly ten streams: system info, thread list, exception, module list, memory
// list, misc info, maps, status, command line and auxv. Room is reserved for this many entries,
// and Add drops any beyond it.
constexpr DWORD kStreamCount = 10;
// g_maps is filled once per dump and reused for the stack range, the module walk and the maps
// stream.
constexpr std::size_t kMapsCapacity = 1024 * 1024;
constexpr std::size_t kSmallFileCapacity = 16 * 1024;
constexpr std::size_t kMaxBuildId = 64;
// Bounds one converted string, in UTF-16 units, its terminating NUL included.
constexpr std::size_t kTextUnits = 4200;

// Buffers live outside the stack: the handler may run on a small alternate
// stack, and nothing may be allocated.
char g_maps[kMapsCapacity];
char g_small[kSmallFileCapacity];
unsigned char g_chunk[4096];
char16_t g_units[kTextUnits];
// Held for the whole of one dump, since the static buffers here are shared by every dump.
std::atomic<bool> g_busy{false};

// Appends records to the dump file and remembers the first error.
class DumpFile {
public:
    explicit DumpFile(int fd) : fd_(fd) {}

    bool ok() const { return error_ == 0; }
    int error() const { return error_; }
    std::uint64_t pos() const { return pos_; }

    // Returns the offset where data begins. It advances the position even when the write is
    // skipped or fails, so later offsets keep the same layout.
    DWORD Append(const void* data, std::size_t size) {
        const DWORD rva = static_cast<DWORD>(pos_);
        WriteAt(pos_, data, size);
        pos_ += size;
        return rva;
    }

    // After the first error every write is skipped, so the earliest errno is kept. Because RVAs
    // are 32 bits, data ending past 0xFFFFFFFF sets EFBIG instead of being written.
    void WriteAt(std::uint64_t at, const void* data, std::size_t size) {
        if (error_ != 0 || size == 0)
            return;
        if (at + size > 0xFFFFFFFFull) {
            error_ = EFBIG;
            return;
        }
        if (!crashdump::WriteAllAt(fd_, data, size, at))
            error_ = errno != 0 ? errno : EIO;
    }

    // Skips room for a record filled later with WriteAt, such as the header and directory or the
    // module array.
    void Reserve(std::size_t size) { pos_ += size; }

    void Align(std::size_t to) {
        static const unsigned char kZeros[16] = {};
        // Example: pos 13 aligned to 8 gives (8 - 5) % 8 = 3 pad bytes; pos 16 gives 0. kZeros
        // covers the alignments used here, 4, 8 and 16.
        const std::size_t pad = (to - pos_ % to) % to;
        if (pad != 0)
            Append(kZeros, pad);
    }

    // Copies memory of this process into the dump; unreadable pages become
    // zeros.
    DWORD AppendMemory(std::uint64_t address, std::size_t size) {
        const DWORD rva = static_cast<DWORD>(pos_);
        while (size > 0) {
            // Copies in pieces of at most 4096 bytes through g_chunk, so any size needs no buffer
            // of its own.
            const std::size_t n = size < sizeof g_chunk ? size : sizeof g_chunk;
            crashdump::SafeReadMemory(address, g_chunk, n);
            Append(g_chunk, n);
            address += n;
            size -= n;
        }
        return rva;
    }

    // A MINIDUMP_STRING: byte length, then UTF-16 with a terminating NUL.
    DWORD AppendString(const char* s, std::size_t n) {
        std::size_t units = 0;
        std::size_t i = 0;
        // The loop stops while two units and the NUL still fit. units is at most 4197 here, so a
        // surrogate pair ends at 4199 and the NUL takes the last slot.
        while (i < n && units + 2 < kTextUnits) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // A byte that starts no sequence, or a sequence cut off by the end of input, becomes
            // U+FFFD and uses one byte. Continuation bytes contribute their low six bits
            // unchecked.
            std::uint32_t cp = 0xFFFD;
            std::size_t len = 1;
            if (c < 0x80) {
                cp = c;
            } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
                cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
                len = 2;
            } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
                cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                len = 3;
            } else if ((c & 0xF8) == 0xF0 && i + 3 < n) {
                cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                     (s[i + 3] & 0x3Fu);
                len = 4;
            }
            // Example: F0 9F 98 80 decodes to 0x1F600. Less 0x10000 that is 0xF600, giving units
            // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                cp -= 0x10000;
                g_units[units++] = static_cast<char16_t>(0xD800 + (cp >> 10));
                g_units[units++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                // Only a malformed four-byte lead can yield a value past U+10FFFF here; it becomes
                // U+FFFD.
                g_units[units++] = static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp);
            }
            i += len;
        }
        g_units[units] = 0;
        Align(4);
        // The length excludes the NUL, though the NUL is written: 3 units give length 6 followed
        // by 8 bytes of text.
        const DWORD length = static_cast<DWORD>(units * 2);
        const DWORD rva = Append(&length, sizeof length);
        Append(g_units, (units + 1) * 2);
        return rva;
    }

private:
    int fd_;
    std::uint64_t pos_ = 0;
    int error_ = 0;
};

class DirectoryWriter {
public:
    // end is the file position just past the stream's own bytes. Data it reaches by RVA elsewhere,
    // such as strings, is not counted.
    void Add(DWORD type, DWORD rva, std::uint64_t end) {
        if (count_ < kStreamCount) {
            entries_[count_].StreamType = type;
            entries_[count_].Location.Rva = rva;
            entries_[count_].Location.DataSize = static_cast<DWORD>(end - rva);
            ++count_;
        }
    }
    const MINIDUMP_DIRECTORY* entries() const { return entries_; }
    DWORD count() const { return count_; }

private:
    MINIDUMP_DIRECTORY entries_[kStreamCount] = {};
    DWORD count_ = 0;
};

void FillContext(const ucontext_t* uc, CONTEXT_AMD64_RECORD& ctx) {
    // Starts from zeros, so fields not set below, such as the debug and vector registers and SegDs
    // and SegEs, stay 0.
    ctx = CONTEXT_AMD64_RECORD{};
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    ctx.ContextFlags = CONTEXT_AMD64_CONTROL | CONTEXT_AMD64_INTEGER | CONTEXT_AMD64_SEGMENTS |
                       CONTEXT_AMD64_FLOATING_POINT;
    ctx.Rax = static_cast<std::uint64_t>(g[REG_RAX]);
    ctx.Rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    ctx.Rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    ctx.Rbx = static_cast<std::uint64_t>(g[REG_RBX]);
    ctx.Rsp = static_cast<std::uint64_t>(g[REG_RSP]);
    ctx.Rbp = static_cast<std::uint64_t>(g[REG_RBP]);
    ctx.Rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    ctx.Rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    ctx.R8 = static_cast<std::uint64_t>(g[REG_R8]);
    ctx.R9 = static_cast<std::uint64_t>(g[REG_R9]);
    ctx.R10 = static_cast<std::uint64_t>(g[REG_R10]);
    ctx.R11 = static_cast<std::uint64_t>(g[REG_R11]);
    ctx.R12 = static_cast<std::uint64_t>(g[REG_R12]);
    ctx.R13 = static_cast<std::uint64_t>(g[REG_R13]);
    ctx.R14 = static_cast<std::uint64_t>(g[REG_R14]);
    ctx.R15 = static_cast<std::uint64_t>(g[REG_R15]);
    ctx.Rip = static_cast<std::uint64_t>(g[REG_RIP]);
    ctx.EFlags = static_cast<DWORD>(g[REG_EFL]);
    // REG_CSGSFS holds cs, gs and fs in 16-bit fields, from the low end up.
    const auto segs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    ctx.SegCs = static_cast<WORD>(segs & 0xFFFF);
    ctx.SegGs = static_cast<WORD>((segs >> 16) & 0xFFFF);
    ctx.SegFs = static_cast<WORD>((segs >> 32) & 0xFFFF);
    ctx.SegSs = 0x2B; // the user-mode stack selector of x86-64 Linux
    // When present, the saved FPU state begins with 512 bytes in FXSAVE layout, which is what
    // FltSave holds.
    if (uc->uc_mcontext.fpregs != nullptr) {
        const auto* fx = reinterpret_cast<const unsigned char*>(uc->uc_mcontext.fpregs);
        for (std::size_t i = 0; i < sizeof ctx.FltSave; ++i)
            ctx.FltSave[i] = fx[i];
        ctx.MxCsr = uc->uc_mcontext.fpregs->mxcsr;
    }
#else
    (void)uc;
#endif
}

std::uint64_t ExceptionAddress(const siginfo_t* info, const CONTEXT_AMD64_RECORD& ctx) {
    switch (info->si_signo) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
        // A positive si_code means the kernel raised the signal for a fault, and si_addr holds the
        // faulting address. Signals sent by kill or tgkill, and SIGABRT or SIGTRAP, report the
        // instruction pointer instead.
        if (info->si_code > 0)
            return reinterpret_cast<std::uintptr_t>(info->si_addr);
        break;
    default:
        break;
    }
    return ctx.Rip;
}

unsigned CountProcessors() {
    unsigned long mask[16] = {};
    // The raw system call returns the number of mask bytes it filled, and only those words are
    // counted. For example, n = 8 with mask[0] = 0xF gives 4. An error or an empty mask counts as
    // one processor.
    const long n = syscall(SYS_sched_getaffinity, 0, sizeof mask, mask);
    if (n <= 0)
        return 1;
    unsigned count = 0;
    for (long i = 0; i < n / static_cast<long>(sizeof(unsigned long)); ++i)
        count += static_cast<unsigned>(__builtin_popcountl(mask[i]));
    return count == 0 ? 1 : count;
}

DWORD ParseVersionPart(const char*& p) {
    DWORD v = 0;
    // Reads leading digits, then skips one dot, advancing p. Release "5.15.0-91" gives 5, 15 and 0
    // over three calls; the last call stops at '-'.
    while (*p >= '0' && *p <= '9')
        v = v * 10 + static_cast<DWORD>(*p++ - '0');
    if (*p == '.')
        ++p;
    return v;
}

void WriteSystemInfo(DumpFile& out, DirectoryWriter& dir) {
    MINIDUMP_SYSTEM_INFO si{};
    si.ProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    si.PlatformId = PlatformIdLinux;
    const unsigned cpus = CountProcessors();
    si.NumberOfProcessors = static_cast<BYTE>(cpus > 255 ? 255 : cpus);
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0 returns the vendor text in ebx, edx, ecx order, the order it is stored here.
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        si.VendorId[0] = b;
        si.VendorId[1] = d;
        si.VendorId[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        si.VersionInformation = a;
        si.FeatureInformation = d;
        unsigned family = (a >> 8) & 0xF;
        unsigned model = (a >> 4) & 0xF;
        // Example: eax 0x000906EA has stepping 0xA, model 0xE, family 6 and extended model 9. That
        // gives ProcessorLevel 6 and ProcessorRevision 0x9E0A.
        if (family == 0xF)
            family += (a >> 20) & 0xFF;
        if (family == 0x6 || family >= 0xF)
            model |= ((a >> 16) & 0xF) << 4;
        si.ProcessorLevel = static_cast<WORD>(family);
        si.ProcessorRevision = static_cast<WORD>((model << 8) | (a & 0xF));
    }
#endif
    struct utsname un {};
    static char csd[sizeof(un.release) + sizeof(un.version) + sizeof(un.machine) + 4];
    FixedText text(csd, sizeof csd);
    if (uname(&un) == 0) {
        const char* p = un.release;
        si.MajorVersion = ParseVersionPart(p);
        si.MinorVersion = ParseVersionPart(p);
        si.BuildNumber = ParseVersionPart(p);
        text.Append(un.sysname).AppendChar(' ').Append(un.release).AppendChar(' ');
        text.Append(un.version).AppendChar(' ').Append(un.machine);
    }
    out.Align(8);
    const DWORD rva = out.Append(&si, sizeof si);
    // The stream ends with the struct; the CSD string appended next lies outside it, reached
    // through CSDVersionRva.
    const std::uint64_t end = out.pos();
    si.CSDVersionRva = out.AppendString(text.c_str(), text.size());
    // The struct was written before the string's offset was known, so it is rewritten in place.
    // When uname fails, an empty string is still written.
    out.WriteAt(rva, &si, sizeof si);
    dir.Add(SystemInfoStream, rva, end);
}

// Where the crashing thread's stack is copied from: the stack pointer less
// the red zone, up to the end of the mapping that holds it.
void FindStackRange(std::uint64_t sp, const char* maps, std::size_t mapsLength,
                    std::uint64_t& start, std::uint64_t& size) {
    // Stacks grow down, so the live frames run from sp up to the end of the mapping holding sp.
    // Without such a mapping, kMaxStackBytes past sp is taken.
    start = sp >= kRedZoneBytes ? sp - kRedZoneBytes : 0;
    std::uint64_t end = sp + kMaxStackBytes;
    MapsCursor cursor(maps, mapsLength);
    MapsLine line;
    while (cursor.Next(line)) {
        if (sp >= line.start && sp < line.end) {
            end = line.end;
            if (start < line.start)
                start = line.start;
            break;
        }
    }
    size = end - start;
    // Cutting the end keeps the bytes nearest sp when the stack mapping is large.
    if (size > kMaxStackBytes + kRedZoneBytes)
        size = kMaxStackBytes + kRedZoneBytes;
}

// Walks the mapped ELF images: the first mapping of a file at offset 0 that
// starts with an ELF header opens an image; further mappings of the same
// file extend it.
template <typename Visit> void ForEachModule(const char* maps, std::size_t length, Visit visit) {
    MapsCursor cursor(maps, length);
    MapsLine line;
    MapsLine first;
    std::uint64_t end = 0;
    bool open = false;
    while (cursor.Next(line)) {
        // A mapping of another file that starts no image leaves the open image open. A later
        // mapping of the same file still extends it, so an image's end can span gaps.
        if (open && SameFile(line, first)) {
            end = line.end;
            continue;
        }
        // LooksLikeElf reads the mapping's first bytes, so files mapped at offset 0 that are not
        // ELF are skipped.
        const bool starts = line.offset == 0 && line.readable && line.pathLength > 0 &&
                            line.path[0] == '/' && crashdump::LooksLikeElf(line.start);
        if (!starts)
            continue;
        if (open)
            visit(first, end);
        first = line;
        end = line.end;
        open = true;
    }
    if (open)
        visit(first, end);
}

void WriteModuleList(DumpFile& out, DirectoryWriter& dir, const char* maps,
                     std::size_t mapsLength) {
    DWORD count = 0;
    // The first pass only counts, so the count and array can be placed and reserved first. Names
    // and build-id records are appended after the array while the second pass fills it.
    ForEachModule(maps, mapsLength, [&](const MapsLine&, std::uint64_t) { ++count; });
    out.Align(8);
    const DWORD rva = out.Append(&count, sizeof count);
    const std::uint64_t arrayAt = out.pos();
    out.Reserve(count * sizeof(MINIDUMP_MODULE));
    DWORD index = 0;
    ForEachModule(maps, mapsLength, [&](const MapsLine& first, std::uint64_t end) {
        // The second walk reads memory again and may find more images than the first; the extras
        // are skipped so the reserved array is not overrun.
        if (index >= count)
            return;
        MINIDUMP_MODULE m{};
        m.BaseOfImage = first.start;
        m.SizeOfImage = static_cast<DWORD>(end - first.start);
        m.ModuleNameRva = out.AppendString(first.path, first.pathLength);
        static std::uint8_t cv[4 + kMaxBuildId];
        const std::size_t idLength =
            crashdump::ReadBuildIdFromMemory(first.start, cv + 4, kMaxBuildId);
        if (idLength > 0) {
            const DWORD sig = CvSignatureElfBuildId;
            // Stored byte by byte from the low end, so the signature is little-endian whatever the
            // host order.
            for (int k = 0; k < 4; ++k)
                cv[k] = static_cast<std::uint8_t>(sig >> (8 * k));
            out.Align(4);
            m.CvRecord.Rva = out.Append(cv, 4 + idLength);
            m.CvRecord.DataSize = static_cast<DWORD>(4 + idLength);
        }
        out.WriteAt(arrayAt + index * sizeof(MINIDUMP_MODULE), &m, sizeof m);
        ++index;
    });
    dir.Add(ModuleListStream, rva, arrayAt + count * sizeof(MINIDUMP_MODULE));
}

void WriteRawFile(DumpFile& out, DirectoryWriter& dir, DWORD type, const char* path) {
    const long n = crashdump::ReadWholeFile(path, g_small, sizeof g_small);
    out.Align(4);
    // An unreadable or empty file still gets a directory entry, with size 0.
    const DWORD rva = out.Append(g_small, n > 0 ? static_cast<std::size_t>(n) : 0);
    dir.Add(type, rva, out.pos());
}

BOOL WriteDump(int file, const MINIDUMP_EXCEPTION_INFORMATION* exception, int* error) {
    const siginfo_t* info = exception->ExceptionPointers->ExceptionRecord;
    const ucontext_t* uc = exception->ExceptionPointers->ContextRecord;
    DumpFile out(file);
    DirectoryWriter dir;

    const long mapsRead = crashdump::ReadWholeFile("/proc/self/maps", g_maps, sizeof g_maps);
    const std::size_t mapsLength = mapsRead > 0 ? static_cast<std::size_t>(mapsRead) : 0;

    // The header and directory sit at the front but are written last, once every stream's offset
    // and size is known.
    out.Reserve(sizeof(MINIDUMP_HEADER) + kStreamCount * sizeof(MINIDUMP_DIRECTORY));
    WriteSystemInfo(out, dir);

    // The crashing thread: registers, then its stack.
    static CONTEXT_AMD64_RECORD ctx;
    FillContext(uc, ctx);
    out.Align(16);
    const DWORD contextRva = out.Append(&ctx, sizeof ctx);
    std::uint64_t stackStart = 0, stackSize = 0;
    // Uses the Rsp saved at the fault, not the handler's own stack, which may be the alternate
    // stack.
    FindStackRange(ctx.Rsp, g_maps, mapsLength, stackStart, stackSize);
    out.Align(16);
    const DWORD stackRva = out.AppendMemory(stackStart, static_cast<std::size_t>(stackSize));

    MINIDUMP_THREAD thread{};
    thread.ThreadId = exception->ThreadId;
    thread.Stack.StartOfMemoryRange = stackStart;
    thread.Stack.Memory.DataSize = static_cast<DWORD>(stackSize);
    thread.Stack.Memory.Rva = stackRva;
    thread.ThreadContext.DataSize = sizeof ctx;
    thread.ThreadContext.Rva = contextRva;
    {
        out.Align(8);
        const DWORD one = 1;
        const DWORD rva = out.Append(&one, sizeof one);
        out.Append(&thread, sizeof thread);
        dir.Add(ThreadListStream, rva, out.pos());
    }
    {
        MINIDUMP_EXCEPTION_STREAM ex{};
        ex.ThreadId = exception->ThreadId;
        ex.ExceptionRecord.ExceptionCode = static_cast<DWORD>(info->si_signo);
        ex.ExceptionRecord.ExceptionFlags = static_cast<DWORD>(info->si_code);
        ex.ExceptionRecord.ExceptionAddress = ExceptionAddress(info, ctx);
        // Points at the same register record as the thread list.
        ex.ThreadContext = thread.ThreadContext;
        out.Align(8);
        const DWORD rva = out.Append(&ex, sizeof ex);
        dir.Add(ExceptionStream, rva, out.pos());
    }
    WriteModuleList(out, dir, g_maps, mapsLength);
    {
        out.Align(8);
        const DWORD one = 1;
        const DWORD rva = out.Append(&one, sizeof one);
        // Reuses the thread's stack descriptor, so it refers to the same copied bytes.
        out.Append(&thread.Stack, sizeof thread.Stack);
        dir.Add(MemoryListStream, rva, out.pos());
    }
    {
        MINIDUMP_MISC_INFO misc{};
        misc.SizeOfInfo = sizeof misc;
        misc.Flags1 = MINIDUMP_MISC1_PROCESS_ID;
        misc.ProcessId = static_cast<DWORD>(syscall(SYS_getpid));
        out.Align(4);
        const DWORD rva = out.Append(&misc, sizeof misc);
        dir.Add(MiscInfoStream, rva, out.pos());
    }
    {
        out.Align(4);
        const DWORD rva = out.Append(g_maps, mapsLength);
        dir.Add(LinuxMapsStream, rva, out.pos());
    }
    WriteRawFile(out, dir, LinuxProcStatusStream, "/proc/self/status");
    WriteRawFile(out, dir, LinuxCmdLineStream, "/proc/self/cmdline");
    WriteRawFile(out, dir, LinuxAuxvStream, "/proc/self/auxv");

    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    MINIDUMP_HEADER header{};
    header.Signature = kSignature;
    header.Version = kVersion;
    header.NumberOfStreams = dir.count();
    header.StreamDirectoryRva = sizeof header;
    header.TimeDateStamp = static_cast<DWORD>(now.tv_sec);
    header.Flags = kestrune::MiniDumpNormal;
    // The directory follows the 32-byte header, matching StreamDirectoryRva. If any earlier write
    // failed, these writes are skipped too, so a failed dump carries no valid header.
    out.WriteAt(sizeof header, dir.entries(), dir.count() * sizeof(MINIDUMP_DIRECTORY));
    out.WriteAt(0, &header, sizeof header);
    *error = out.error();
    return *error == 0 ? TRUE : FALSE;
}

} // namespace

BOOL MiniDumpWriteDump(int file, DWORD dumpType, const MINIDUMP_EXCEPTION_INFORMATION* exception,
                       int* error) {
    // When the caller passes null, a local receives the code instead.
    int ignored = 0;
    if (error == nullptr)
        error = &ignored;
    *error = 0;
#if !defined(__x86_64__)
    (void)file;
    (void)dumpType;
    (void)exception;
    *error = ENOTSUP;
    return FALSE;
#else
    // Only MiniDumpNormal is accepted. ClientPointers must be false because the pointers are read
    // directly in this process.
    if (dumpType != MiniDumpNormal || exception == nullptr ||
        exception->ExceptionPointers == nullptr ||
        exception->ExceptionPointers->ExceptionRecord == nullptr ||
        exception->ExceptionPointers->ContextRecord == nullptr || exception->ClientPointers) {
        *error = EINVAL;
        return FALSE;
    }
    // The buffers are shared; a second writer at the same time is refused.
    if (g_busy.exchange(true)) {
        *error = EBUSY;
        return FALSE;
    }
    const BOOL ok = WriteDump(file, exception, error);
    // Cleared on success and failure alike, so a later dump can run.
    g_busy.store(false);
    return ok;
#endif
}

} // namespace kestrune
