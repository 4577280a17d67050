/*
 * Tests MiniDumpWriteDump by raising SIGUSR1 on a known call chain and writing the dump from the
 * handler into a temporary file. The test reader then parses that file, and its header, system
 * info, thread, exception context, stack memory and modules are checked against what the handler
 * captured. Control runs DumpInto, DumpingFunction, RaiseFromHere, raise and then
 * WriteDumpHandler. The handler fills the global g_capture, which DumpInto resets before raising,
 * and DumpInto puts the earlier SIGUSR1 action back afterwards. Further tests hand the writer bad
 * descriptors or missing exception information and check the error number it reports.
 */
#include "platform/crashdump/MinidumpWriter.h"
#include "platform/crashdump/SignalSafe.h"
#include "platform/crashdump/testing/MinidumpReader.h"
#include "platform/paths/ProgramPath.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::minidump;
using namespace kestrune::minidump::testing;

namespace {

// What the signal handler saw and did.
struct Capture {
    // The descriptor the handler writes the dump into; DumpInto sets it before raising.
    int fd = -1;
    BOOL result = FALSE;
    int error = 0;
    // Registers read from the signal context; the dump's context must hold the same values.
    std::uint64_t rip = 0, rsp = 0;
    pid_t tid = 0;
};
// Global because a signal handler receives no argument of the test's own.
Capture g_capture;
void* volatile g_returnIntoCaller = nullptr;

void WriteDumpHandler(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    // REG_RIP and REG_RSP are x86-64 register indices, so this handler builds only there.
    g_capture.rip = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    g_capture.rsp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    g_capture.tid = crashdump::CurrentThreadId();
    EXCEPTION_POINTERS pointers{info, uc};
    // The thread id given here is the one the dump's thread list and exception stream must both
    // name.
    MINIDUMP_EXCEPTION_INFORMATION exception{static_cast<DWORD>(g_capture.tid), &pointers, FALSE};
    g_capture.result =
        MiniDumpWriteDump(g_capture.fd, MiniDumpNormal, &exception, &g_capture.error);
}

__attribute__((noinline)) void RaiseFromHere() {
    // The address this call returns to lies in the caller and must be found
    // on the dumped stack.
    g_returnIntoCaller = __builtin_return_address(0);
    raise(SIGUSR1);
    // The empty asm after the call keeps raise from becoming a tail call, so this frame and its
    // return address stay on the stack while the handler runs.
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void DumpingFunction() {
    RaiseFromHere();
    asm volatile("" ::: "memory");
}

// Writes a dump of this process into fd from a SIGUSR1 handler.
Capture DumpInto(int fd) {
    g_capture = Capture{};
    g_capture.fd = fd;
    struct sigaction sa {
    }, old{};
    sa.sa_sigaction = WriteDumpHandler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    // The previous action is saved so it can be restored once the dump is written.
    sigaction(SIGUSR1, &sa, &old);
    // raise does not return until the handler has run, so g_capture is complete when this call
    // returns.
    DumpingFunction();
    sigaction(SIGUSR1, &old, nullptr);
    return g_capture;
}

std::string TempFile() {
    const char* base = std::getenv("KESTRUNE_TEST_TMP");
    // An empty KESTRUNE_TEST_TMP counts as unset.
    std::string dir = base && *base ? base : "/tmp";
    // The result is ignored: a folder that already exists is fine.
    mkdir(dir.c_str(), 0700);
    std::string tmpl = dir + "/dumpXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkstemp creates the file with a unique name in place of XXXXXX; only the path is kept, and
    // the tests reopen it.
    const int fd = mkstemp(buf.data());
    close(fd);
    return buf.data();
}

// The main program's build id, read through the dynamic linker's view.
std::vector<std::uint8_t> MainBuildId() {
    std::vector<std::uint8_t> id;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(data);
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                return 0; // only the main program has an empty name
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE)
                    continue;
                const auto* p = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
                std::size_t pos = 0;
                // Each note is a header followed by its name and its description, each padded to 4
                // bytes. For the "GNU" note, n_namesz is 4, so the description starts 4 bytes
                // after the header, and the next note starts after the description's padded
                // length.
                while (pos + sizeof(ElfW(Nhdr)) <= ph.p_memsz) {
                    const auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(p + pos);
                    const std::size_t name = pos + sizeof *nh;
                    const std::size_t desc = name + ((nh->n_namesz + 3) & ~3u);
                    if (nh->n_type == NT_GNU_BUILD_ID && nh->n_namesz == 4 &&
                        std::memcmp(p + name, "GNU", 4) == 0) {
                        out->assign(p + desc, p + desc + nh->n_descsz);
                        return 1;
                    }
                    pos = desc + ((nh->n_descsz + 3) & ~3u);
                }
            }
            // Stops after the main program whether or not a build id was found; id then stays
            // empty.
            return 1;
        },
        &id);
    return id;
}

} // namespace

TEST(MinidumpWriter, DumpHoldsTheThreadItsStackAndTheModules) {
    const std::string path = TempFile();
    // O_CREAT is not needed because TempFile already created the file.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const Capture c = DumpInto(fd);
    close(fd);
    ASSERT_TRUE(c.result) << std::strerror(c.error);
    EXPECT_EQ(c.error, 0);

    ParsedDump dump;
    std::string error;
    ASSERT_TRUE(ParseMinidumpFile(path, dump, error)) << error;

    EXPECT_EQ(dump.header.Flags, MiniDumpNormal);
    EXPECT_EQ(dump.systemInfo.ProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(dump.systemInfo.PlatformId, PlatformIdLinux);
    EXPECT_GE(dump.systemInfo.NumberOfProcessors, 1);
    EXPECT_EQ(dump.csdVersion.rfind("Linux ", 0), 0u) << dump.csdVersion;
    EXPECT_EQ(dump.processId, static_cast<DWORD>(getpid()));

    // The thread and the exception name the same thread and context.
    ASSERT_EQ(dump.threads.size(), 1u);
    EXPECT_EQ(dump.threads[0].ThreadId, static_cast<DWORD>(c.tid));
    EXPECT_EQ(dump.exception.ThreadId, static_cast<DWORD>(c.tid));
    // Equal offsets mean the exception and the thread share one context record in the file.
    EXPECT_EQ(dump.exception.ThreadContext.Rva, dump.threads[0].ThreadContext.Rva);
    EXPECT_EQ(dump.exception.ExceptionRecord.ExceptionCode, static_cast<DWORD>(SIGUSR1));
    EXPECT_EQ(dump.context.ContextFlags & CONTEXT_AMD64, CONTEXT_AMD64);
    EXPECT_EQ(dump.context.Rip, c.rip);
    EXPECT_EQ(dump.context.Rsp, c.rsp);

    // The stack starts just below the stack pointer and holds the return
    // address into the function that raised the signal.
    EXPECT_LE(dump.stackStart, c.rsp);
    // At least one page above the stack pointer must be captured.
    EXPECT_GE(dump.stackStart + dump.stack.size(), c.rsp + 4096);
    const auto ret = reinterpret_cast<std::uint64_t>(g_returnIntoCaller);
    EXPECT_TRUE(dump.StackHoldsValueIn(ret, ret + 1));
    ASSERT_EQ(dump.memory.size(), 1u);
    EXPECT_EQ(dump.memory[0].StartOfMemoryRange, dump.stackStart);

    // The program itself, with its build id, and the C library that holds
    // the instruction pointer (inside raise).
    const ParsedModule* self = nullptr;
    for (const ParsedModule& m : dump.modules)
        if (m.name == paths::ProgramFile())
            self = &m;
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->buildId, MainBuildId());
    EXPECT_FALSE(self->buildId.empty());
    EXPECT_NE(dump.ModuleContaining(ret), nullptr);
    // The return address lies in the test program's own code.
    EXPECT_EQ(dump.ModuleContaining(ret), self);
    const ParsedModule* rip = dump.ModuleContaining(c.rip);
    ASSERT_NE(rip, nullptr);
    // The signal arrived inside raise, so the instruction pointer lies in the C library.
    EXPECT_NE(rip->name.find("libc"), std::string::npos) << rip->name;

    EXPECT_NE(dump.maps.find(paths::ProgramFile()), std::string::npos);
    EXPECT_NE(dump.status.find("Pid:"), std::string::npos);
    // This relies on the test binary's name.
    EXPECT_NE(dump.cmdLine.find("minidump_tests"), std::string::npos);
    unlink(path.c_str());
}

TEST(MinidumpWriter, FailuresReportTheSystemError) {
    const std::string path = TempFile();
    struct Case {
        const char* what;
        int fd;
        int error;
    };
    // A descriptor opened only for reading makes the write fail with EBADF.
    const int readOnly = open(path.c_str(), O_RDONLY);
    // Every write to /dev/full fails with ENOSPC.
    const int full = open("/dev/full", O_WRONLY);
    const Case cases[] = {
        {"read-only descriptor", readOnly, EBADF},
        {"full device", full, ENOSPC},
        {"closed descriptor", 1000, EBADF},
    };
    for (const Case& c : cases) {
        // A descriptor that could not be opened, such as a missing /dev/full, skips its case.
        if (c.fd < 0)
            continue;
        const Capture got = DumpInto(c.fd);
        EXPECT_FALSE(got.result) << c.what;
        EXPECT_EQ(got.error, c.error) << c.what;
    }
    close(readOnly);
    if (full >= 0)
        close(full);
    unlink(path.c_str());
}

TEST(MinidumpWriter, RefusesMissingExceptionInformation) {
    int error = 0;
    // Both null information and information without pointers are refused with EINVAL before
    // anything is written to descriptor 1.
    EXPECT_FALSE(MiniDumpWriteDump(1, MiniDumpNormal, nullptr, &error));
    EXPECT_EQ(error, EINVAL);
    EXCEPTION_POINTERS none{nullptr, nullptr};
    MINIDUMP_EXCEPTION_INFORMATION info{1, &none, FALSE};
    EXPECT_FALSE(MiniDumpWriteDump(1, MiniDumpNormal, &info, &error));
    EXPECT_EQ(error, EINVAL);
}
