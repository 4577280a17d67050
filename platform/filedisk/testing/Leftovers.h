#pragma once
// What a test of the image drive may leave on the machine, which is shared
// with other tests that mount and use loop devices at the same time: each
// test frees only what it made, by its own name.
#include <string>
#include <vector>

namespace kestrune::testing {

// Unmounts (lazily, deepest first) every mount point below folder and frees
// every loop device that serves image. Returns what it freed: a test that
// expects to have left nothing expects an empty list.
std::vector<std::string> FreeLeftovers(const std::string& folder, const std::string& image);

// Whether this process may set up loop devices and mount them (the kernel
// way of kestrunefd); why not in *why.
bool KernelLoopMountPossible(std::string* why);

} // namespace kestrune::testing
