/*
 * Shared helpers for the bench rows: timing on the steady clock, medians, running programs through
 * process::RunProgram, kestrune-phone create and attach, writing trees of files, and polling.
 * Every wait goes through WaitUntil, which polls every 10 ms.
 */
#include "bench/foldersync/BenchSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/process/Spawn.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An empty vector gives -1, which the table reads as no figure. An even count averages the two
// middle values: {4,1,3,2} gives 2.5, while {3,1,2} gives 2.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Only exit code 0 counts as success; a program that fails to start or runs past 10 minutes
// returns false as well.
bool Run(const std::vector<std::string>& argv) {
    process::RunOptions options;
    options.spawn.out = process::Stream::Null();
    options.spawn.err = process::Stream::Null();
    options.timeout = std::chrono::minutes(10);
    return process::RunProgram(argv, options).exitCode == 0;
}

bool Shell(const std::string& command) {
    return Run({"/bin/sh", "-c", command});
}

// captureErr puts the tool's error text into *error.
bool CreatePhone(const std::string& bin, const std::string& serial, const std::string& name,
                 const std::string& capacity, std::string* error) {
    process::RunOptions run;
    run.captureErr = true;
    const auto made = process::RunProgram({bin + "/kestrune-phone", "create", serial, "--name",
                                           name, "--drive", "C:", "Phone memory", capacity},
                                          run);
    if (made.exitCode != 0) {
        *error = "kestrune-phone create: " + made.err;
        return false;
    }
    return true;
}

bool AttachPhone(const std::string& bin, const std::string& serial, std::string* error) {
    process::RunOptions run;
    run.captureErr = true;
    const auto attached = process::RunProgram({bin + "/kestrune-phone", "attach", serial}, run);
    if (attached.exitCode != 0) {
        *error = "kestrune-phone attach: " + attached.err;
        return false;
    }
    return true;
}

// Files are named f0.bin to f<count-1>.bin, each filled with 'k', and any file already there is
// overwritten. A count of 0 only creates the folder.
void MakeFiles(const std::string& folder, int count, std::size_t size) {
    fs::create_directories(folder);
    const std::string data(size, 'k');
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary) << data;
    }
}

// Puts 20 files in each of the folders s0 to s19. Sizes are 1000 + (i*37)%7000 bytes, from 1000 to
// 7999; for example, i=200 gives 1000 + 400 = 1400 bytes of 's'.
void MakeSmallTree(const std::string& root) {
    for (int i = 0; i < 400; ++i) {
        const std::string dir = root + "/s" + std::to_string(i / 20);
        fs::create_directories(dir);
        std::ofstream(dir + "/f" + std::to_string(i) + ".txt", std::ios::binary)
            << std::string(1000 + (i * 37) % 7000, static_cast<char>('a' + i % 26));
    }
}

namespace {

// The regular files below root with their sizes, by path below root.
std::map<std::string, std::uintmax_t> FilesBelow(const std::string& root) {
    // Any iteration error quietly ends the walk with what was found so far. symlink_status keeps
    // symlinks out of the map.
    std::map<std::string, std::uintmax_t> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (fs::is_regular_file(it->symlink_status())) {
            files[fs::relative(it->path(), root).string()] = it->file_size(ec);
        }
    }
    return files;
}

} // namespace

// The maps must be equal, so an extra or missing file on the phone, or a size mismatch, keeps this
// false until the two minutes run out.
bool PhoneHolds(const std::string& phoneFolder, const std::string& source) {
    const auto want = FilesBelow(source);
    return WaitUntil([&] { return FilesBelow(phoneFolder) == want; }, std::chrono::minutes(2));
}

// Counts only the folder's direct regular files; a missing folder gives 0.
std::size_t CountFiles(const std::string& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        n += e.is_regular_file() ? 1 : 0;
    }
    return n;
}

// done is checked before the deadline, so a condition that already holds returns at once, and done
// is always checked at least once.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kestrune::bench
