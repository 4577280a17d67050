// Installs the crash handler of kestrune or kestrunempipe and crashes on
// purpose. Before crashing it prints where the crashing function and the
// return address into its caller lie, so that the test can find them in
// the dump.
//
//   crashdump_crasher kestrune|kestrunempipe segv|abort|throw|two-threads|overflow|vanish
#include "common/crashdump/CrashDumpHandler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

using namespace kestrune;

namespace {

pthread_barrier_t g_barrier;

int* volatile g_nowhere = nullptr;

extern "C" __attribute__((noinline)) void CrashTestCrashHere(int* target) {
    std::printf("function=%p return=%p\n", reinterpret_cast<void*>(&CrashTestCrashHere),
                __builtin_return_address(0));
    std::fflush(stdout);
    // The store is written in assembly so that a sanitizer build faults for
    // real instead of reporting the null pointer itself.
    asm volatile("movl $42, (%0)" : : "r"(target) : "memory");
}

extern "C" __attribute__((noinline)) void CrashTestCaller() {
    CrashTestCrashHere(g_nowhere);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth < 0) // never: the stack runs out first
        return 0;
    return Recurse(depth + 1) + pad[0];
}

void* CrashOnBarrier(void*) {
    pthread_barrier_wait(&g_barrier);
    CrashTestCrashHere(g_nowhere);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crashdump_crasher kestrune|kestrunempipe MODE\n");
        return 2;
    }
    InstallCrashDumpHandler(std::strcmp(argv[1], "kestrunempipe") == 0 ? kKestrunempipeCrashDump
                                                                       : kKestruneCrashDump);
    const std::string mode = argv[2];
    if (mode == "segv") {
        CrashTestCaller();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "throw") {
        throw std::runtime_error("nobody catches this");
    } else if (mode == "two-threads") {
        pthread_barrier_init(&g_barrier, nullptr, 2);
        pthread_t a, b;
        pthread_create(&a, nullptr, CrashOnBarrier, nullptr);
        pthread_create(&b, nullptr, CrashOnBarrier, nullptr);
        pthread_join(a, nullptr);
        pthread_join(b, nullptr);
    } else if (mode == "overflow") {
        return Recurse(0);
    } else if (mode == "vanish") {
        // The folder the dump would go to disappears before the crash.
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        std::filesystem::remove_all(std::filesystem::path(self).parent_path());
        CrashTestCaller();
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
