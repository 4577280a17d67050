#pragma once
// Reads back the minidumps our writer produces, checking every record lies
// inside the file. For tests.
#include "platform/crashdump/MinidumpFormat.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrune::minidump::testing {

struct ParsedModule {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::string name;
    std::vector<std::uint8_t> buildId; // empty without a "BpEL" record
};

struct ParsedDump {
    MINIDUMP_HEADER header{};
    std::map<DWORD, MINIDUMP_LOCATION_DESCRIPTOR> streams;
    MINIDUMP_SYSTEM_INFO systemInfo{};
    std::string csdVersion;
    std::vector<MINIDUMP_THREAD> threads;
    CONTEXT_AMD64_RECORD context{}; // of the first thread
    std::uint64_t stackStart = 0;
    std::vector<std::uint8_t> stack; // of the first thread
    MINIDUMP_EXCEPTION_STREAM exception{};
    std::vector<ParsedModule> modules;
    std::vector<MINIDUMP_MEMORY_DESCRIPTOR> memory;
    DWORD processId = 0;
    std::string maps, status, cmdLine;

    const ParsedModule* ModuleContaining(std::uint64_t address) const;
    const ParsedModule* ModuleNamed(const std::string& fileName) const; // by last component
    // True when an aligned 8-byte word of the stack lies in [lo, hi).
    bool StackHoldsValueIn(std::uint64_t lo, std::uint64_t hi) const;
};

// Parses bytes; false with a reason in error when anything is malformed.
bool ParseMinidump(const std::vector<std::uint8_t>& bytes, ParsedDump& out, std::string& error);
bool ParseMinidumpFile(const std::string& path, ParsedDump& out, std::string& error);

} // namespace kestrune::minidump::testing
