#include "bench/foldersync/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/conapi/sim/PhoneStore.h"
#include "platform/process/Spawn.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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

bool MakeBenchPhone(const std::string& serial, const std::string& name, std::string* error) {
    conasim::DeviceConfig c;
    c.serial = serial;
    c.friendlyName = name;
    c.model = "Bench";
    c.drives.push_back({"C:", "Phone memory", 0, "C"});
    return conasim::WriteDevice(c, error) && conasim::SetAttached(serial, true);
}

void MakeFiles(const std::string& folder, int count, std::size_t size) {
    fs::create_directories(folder);
    const std::string data(size, 'k');
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary) << data;
    }
}

std::size_t CountFiles(const std::string& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        n += e.is_regular_file() ? 1 : 0;
    }
    return n;
}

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

void PrintRows(const std::vector<Row>& rows, int runs) {
    std::printf("%-58s %10s %10s %8s  %s\n", "row (median of paired runs)", "kestrune", "baseline",
                "ratio", "target");
    for (const Row& r : rows) {
        char k[32] = "-", b[32] = "-", ratio[32] = "-";
        if (r.kestrune >= 0) {
            std::snprintf(k, sizeof k, "%.3f s", r.kestrune);
        }
        if (r.baseline >= 0) {
            std::snprintf(b, sizeof b, "%.3f s", r.baseline);
        }
        if (r.kestrune >= 0 && r.baseline > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2fx", r.kestrune / r.baseline);
        }
        std::printf("%-58s %10s %10s %8s  %s%s%s\n", r.what.c_str(), k, b, ratio, r.target.c_str(),
                    r.note.empty() ? "" : "  ", r.note.c_str());
    }
    std::printf("(%d runs per row where the row can be repeated)\n", runs);
}

} // namespace kestrune::bench
