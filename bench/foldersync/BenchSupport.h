#pragma once
// What the rows of the drive bench share: timing, medians, running the
// plain tools, making trees of files, and the line each row prints.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::bench {

// Seconds f takes.
double Seconds(const std::function<void()>& f);
double Median(std::vector<double> values);

// Runs a program (no shell, output and errors discarded, at most 10 minutes);
// true
// when it ended with 0.
bool Run(const std::vector<std::string>& argv);
// Runs "sh -c command" the same way.
bool Shell(const std::string& command);

// Makes the simulated phone serial, named name, with one memory drive
// "Phone memory" (C:), and attaches it; false with *error when it cannot.
bool MakeBenchPhone(const std::string& serial, const std::string& name, std::string* error);

// count files "f<i>.bin" of size bytes each in folder (made first).
void MakeFiles(const std::string& folder, int count, std::size_t size);
std::size_t CountFiles(const std::string& folder);
// Waits (at most timeout) until done() holds, checking every 10 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// One row of the table: what was measured, with kestrune and the baseline
// (a negative baseline: none), and the target ratio as text.
struct Row {
    std::string what;
    double kestrune = -1; // seconds; negative: not measured
    double baseline = -1;
    std::string target;
    std::string note;
};
void PrintRows(const std::vector<Row>& rows, int runs);

} // namespace kestrune::bench
