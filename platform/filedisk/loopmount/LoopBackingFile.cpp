/*
 * Reads which file each loop device serves from sysfs, where /sys/block/loopN/loop/backing_file
 * holds it. LoopBacking reads one device, WaitUntilLoopFree polls it until it serves something
 * else, and LoopDevicesOf scans every loop entry for a given file.
 */
#include "platform/filedisk/loopmount/LoopBackingFile.h"

#include "platform/paths/RealPath.h"

#include <dirent.h>
#include <fstream>
#include <thread>

namespace kestrune::filedisk {

// Only the first line is read; a missing sysfs file leaves path empty, so a free or absent device
// gives "".
std::string LoopBacking(int number) {
    std::ifstream in("/sys/block/loop" + std::to_string(number) + "/loop/backing_file");
    std::string path;
    std::getline(in, path);
    return path;
}

void WaitUntilLoopFree(const std::string& device, const std::string& file,
                       std::chrono::milliseconds bound) {
    const std::string prefix = "/dev/loop";
    // Only "/dev/loop" followed by digits goes on; any other name returns at once without waiting.
    if (device.size() <= prefix.size() || device.rfind(prefix, 0) != 0 ||
        device.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return;
    const int number = std::stoi(device.substr(prefix.size()));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Polls every 10 ms and stops once the backing differs from file, including empty when freed,
    // or the bound has passed.
    while (LoopBacking(number) == file && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<std::string> LoopDevicesOf(const std::string& path) {
    const std::string file = paths::RealPath(path).value_or(path);
    std::vector<std::string> devices;
    DIR* dir = ::opendir("/sys/block");
    if (dir == nullptr)
        return devices;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Keeps only "loop" plus digits, e.g. "loop3" gives number 3.
        if (name.rfind("loop", 0) != 0 || name.size() == 4 ||
            name.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        // A deleted file shows as "<path> (deleted)".
        const std::string backing = LoopBacking(std::stoi(name.substr(4)));
        if (backing == file || backing == file + " (deleted)")
            devices.push_back("/dev/" + name);
    }
    ::closedir(dir);
    return devices;
}

} // namespace kestrune::filedisk
