#pragma once
// Which file a loop device serves, as the kernel reports it in sysfs.
#include <string>
#include <vector>

namespace kestrune::filedisk {

// The backing file of /dev/loop<number> (its absolute path); empty when the
// device is free or does not exist.
std::string LoopBacking(int number);

// The loop devices ("/dev/loopN") that serve the file path (resolved).
std::vector<std::string> LoopDevicesOf(const std::string& path);

} // namespace kestrune::filedisk
