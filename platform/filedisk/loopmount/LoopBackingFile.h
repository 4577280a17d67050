#pragma once
// Which file a loop device serves, as the kernel reports it in sysfs.
#include <chrono>
#include <string>
#include <vector>

namespace kestrune::filedisk {

// The backing file of /dev/loop<number> (its absolute path); empty when the
// device is free or does not exist.
std::string LoopBacking(int number);

// Waits, at most bound, until the loop device ("/dev/loopN") no longer
// serves file (an absolute, resolved path): the kernel frees a device a
// moment after its last user let go.
void WaitUntilLoopFree(const std::string& device, const std::string& file,
                       std::chrono::milliseconds bound);

// The loop devices ("/dev/loopN") that serve the file path (resolved).
std::vector<std::string> LoopDevicesOf(const std::string& path);

} // namespace kestrune::filedisk
