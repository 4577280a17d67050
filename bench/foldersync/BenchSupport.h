#pragma once
// What the rows of the drive bench share: timing, medians, running the
// plain tools, making phones and trees of files.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::bench {

// Seconds f takes.
double Seconds(const std::function<void()>& f);
double Median(std::vector<double> values);

// Runs a program (no shell, output and errors discarded, at most 10
// minutes); true when it ended with 0.
bool Run(const std::vector<std::string>& argv);
// Runs "sh -c command" the same way.
bool Shell(const std::string& command);

// Makes the simulated phone serial called name as a user does, with
// bin/kestrune-phone create: one memory drive "Phone memory" (C:) of the
// given capacity ("16G"); not attached yet. False with *error otherwise.
bool CreatePhone(const std::string& bin, const std::string& serial, const std::string& name,
                 const std::string& capacity, std::string* error);
// Attaches it (bin/kestrune-phone attach).
bool AttachPhone(const std::string& bin, const std::string& serial, std::string* error);

// count files "f<i>.bin" of size bytes each in folder (made first).
void MakeFiles(const std::string& folder, int count, std::size_t size);
// 400 files of 1 to 8 kB in 20 folders (the tree cp -a and rm -rf rows use).
void MakeSmallTree(const std::string& root);
// Waits (at most two minutes) until the phone's folder holds what source
// holds, name for name and size for size.
bool PhoneHolds(const std::string& phoneFolder, const std::string& source);
std::size_t CountFiles(const std::string& folder);
// Waits (at most timeout) until done() holds, checking every 10 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace kestrune::bench
