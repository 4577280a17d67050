// ext2-format-bench [FOLDER]: times format-image against mke2fs on the same
// sparse image files (100 Mb and 4 Gb) and prints the ratio. Each tool runs
// as its own process on a freshly made file; the median of eleven runs counts, the two tools taking
// turns at going first. Exits 1 when the formatter is slower than mke2fs at any size.
#include "platform/process/Spawn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 11;

bool MakeSparse(const std::string& path, unsigned long long bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    ::close(fd);
    return ok;
}

// Runs argv (no shell) with its output discarded; answers the seconds it
// took, or a negative value when it failed.
double Timed(const std::vector<std::string>& args) {
    kestrune::process::RunOptions options;
    options.spawn.out = kestrune::process::Stream::Null();
    options.timeout = std::chrono::minutes(10);
    const auto start = std::chrono::steady_clock::now();
    if (kestrune::process::RunProgram(args, options).exitCode != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string FindMke2fs() {
    for (const char* p : {"/usr/sbin/mke2fs", "/sbin/mke2fs", "/usr/bin/mke2fs"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string formatImage = (self.parent_path() / "format-image").string();
    const std::string mke2fs = FindMke2fs();
    if (mke2fs.empty()) {
        std::fprintf(stderr, "ext2-format-bench: mke2fs not found\n");
        return 2;
    }
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::string image =
        (folder / ("ext2-format-bench-" + std::to_string(::getpid()) + ".img")).string();

    struct Size {
        const char* name;
        unsigned long long bytes;
    };
    const Size sizes[] = {{"100 Mb", 102400000ull}, {"4 Gb", 4096000000ull}};
    bool met = true;
    std::printf("%-8s %12s %12s %8s\n", "size", "format-image", "mke2fs", "ratio");
    for (const Size& size : sizes) {
        std::vector<double> ours, theirs;
        for (int i = 0; i < kRuns; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                if (!MakeSparse(image, size.bytes))
                    return std::perror(image.c_str()), 2;
                if ((turn + i) % 2 == 0)
                    ours.push_back(Timed({formatImage, image, "0"}));
                else
                    theirs.push_back(
                        Timed({mke2fs, "-q", "-F", "-t", "ext2", "-b", "1024", image}));
            }
        }
        std::filesystem::remove(image);
        if (*std::min_element(ours.begin(), ours.end()) < 0 ||
            *std::min_element(theirs.begin(), theirs.end()) < 0) {
            std::fprintf(stderr, "ext2-format-bench: a run failed at %s\n", size.name);
            return 2;
        }
        const double a = Median(ours), b = Median(theirs);
        std::printf("%-8s %10.1fms %10.1fms %8.2f\n", size.name, a * 1000, b * 1000, a / b);
        met = met && a <= b;
    }
    std::printf("target (no slower than mke2fs): %s\n", met ? "met" : "missed");
    return met ? 0 : 1;
}
