/*
 * Parses a minidump held in memory into ParsedDump for tests, failing with a short reason at the
 * first malformed part. Reader bounds-checks fixed-size records and descriptor ranges against the
 * file, and ParseMinidump uses it to walk the stream directory, then reads the system info, thread
 * list, exception, module list, memory list and misc info, all of which must be present. The first
 * thread's context and stack are copied out; maps, status and command line are optional text. The
 * query methods then search the parsed modules and stack.
 */
#include "platform/crashdump/testing/MinidumpReader.h"

#include <cstring>
#include <fstream>

namespace kestrune::minidump::testing {

namespace {

class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    // Offsets are summed in 64 bits, so an RVA near the 32-bit limit cannot wrap past the size
    // check.
    template <typename T> bool At(std::uint64_t rva, T& out) const {
        if (rva + sizeof(T) > bytes_.size())
            return false;
        std::memcpy(&out, bytes_.data() + rva, sizeof(T));
        return true;
    }
    bool Range(const MINIDUMP_LOCATION_DESCRIPTOR& loc) const {
        return static_cast<std::uint64_t>(loc.Rva) + loc.DataSize <= bytes_.size();
    }
    // Text and Bytes do no checks of their own; callers pass only ranges already accepted by
    // Range.
    std::string Text(const MINIDUMP_LOCATION_DESCRIPTOR& loc) const {
        return std::string(reinterpret_cast<const char*>(bytes_.data() + loc.Rva), loc.DataSize);
    }
    std::vector<std::uint8_t> Bytes(DWORD rva, DWORD size) const {
        return std::vector<std::uint8_t>(bytes_.begin() + rva, bytes_.begin() + rva + size);
    }
    // Reads a length-prefixed UTF-16LE string: a 4-byte byte count, the code units, then a 2-byte
    // zero that must be present; each 16-bit unit is encoded on its own as one to three UTF-8
    // bytes.
    bool String(DWORD rva, std::string& out) const {
        DWORD length = 0;
        if (!At(rva, length) || length % 2 != 0 ||
            static_cast<std::uint64_t>(rva) + 4 + length + 2 > bytes_.size())
            return false;
        out.clear();
        for (DWORD i = 0; i < length; i += 2) {
            const unsigned u = bytes_[rva + 4 + i] | (bytes_[rva + 5 + i] << 8);
            if (u < 0x80) {
                out += static_cast<char>(u);
            } else if (u < 0x800) {
                out += static_cast<char>(0xC0 | (u >> 6));
                out += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (u >> 12));
                out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
        return bytes_[rva + 4 + length] == 0 && bytes_[rva + 5 + length] == 0;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
};

bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

} // namespace

const ParsedModule* ParsedDump::ModuleContaining(std::uint64_t address) const {
    // Returns the first module whose [base, base + size) holds the address, or null.
    for (const ParsedModule& m : modules)
        if (address >= m.base && address < m.base + m.size)
            return &m;
    return nullptr;
}

const ParsedModule* ParsedDump::ModuleNamed(const std::string& fileName) const {
    for (const ParsedModule& m : modules) {
        // A name without a slash is compared whole.
        const auto slash = m.name.rfind('/');
        if (m.name.substr(slash == std::string::npos ? 0 : slash + 1) == fileName)
            return &m;
    }
    return nullptr;
}

bool ParsedDump::StackHoldsValueIn(std::uint64_t lo, std::uint64_t hi) const {
    // The first index is where stackStart + i is 8-aligned: a stack starting at an address ending
    // in 3 begins at i = 5; an aligned start begins at 0.
    for (std::size_t i = (8 - stackStart % 8) % 8; i + 8 <= stack.size(); i += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, stack.data() + i, 8);
        if (v >= lo && v < hi)
            return true;
    }
    return false;
}

bool ParseMinidump(const std::vector<std::uint8_t>& bytes, ParsedDump& out, std::string& error) {
    Reader r(bytes);
    out = ParsedDump{};
    if (!r.At(0, out.header))
        return Fail(error, "file shorter than the header");
    // Only the low 16 bits of Version are compared; the high bits are ignored.
    if (out.header.Signature != kSignature || (out.header.Version & 0xFFFF) != kVersion)
        return Fail(error, "bad signature or version");
    // Every stream's range is checked when the directory is read, and a stream type that appears
    // twice is rejected.
    for (DWORD i = 0; i < out.header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY d;
        if (!r.At(out.header.StreamDirectoryRva + i * sizeof d, d))
            return Fail(error, "directory beyond the file");
        if (!r.Range(d.Location))
            return Fail(error, "stream " + std::to_string(d.StreamType) + " beyond the file");
        if (!out.streams.emplace(d.StreamType, d.Location).second)
            return Fail(error, "stream " + std::to_string(d.StreamType) + " twice");
    }
    auto stream = [&](DWORD type, MINIDUMP_LOCATION_DESCRIPTOR& loc) {
        auto it = out.streams.find(type);
        if (it == out.streams.end())
            return false;
        loc = it->second;
        return true;
    };
    MINIDUMP_LOCATION_DESCRIPTOR loc{};

    if (!stream(SystemInfoStream, loc) || !r.At(loc.Rva, out.systemInfo) ||
        !r.String(out.systemInfo.CSDVersionRva, out.csdVersion))
        return Fail(error, "system info missing or damaged");

    DWORD count = 0;
    // The stream size must equal the count field plus exactly count records, no more and no less.
    if (!stream(ThreadListStream, loc) || !r.At(loc.Rva, count) ||
        loc.DataSize != 4 + count * sizeof(MINIDUMP_THREAD))
        return Fail(error, "thread list missing or of the wrong size");
    for (DWORD i = 0; i < count; ++i) {
        MINIDUMP_THREAD t;
        if (!r.At(loc.Rva + 4 + i * sizeof t, t) || !r.Range(t.Stack.Memory) ||
            !r.Range(t.ThreadContext))
            return Fail(error, "thread beyond the file");
        out.threads.push_back(t);
    }
    if (out.threads.empty())
        return Fail(error, "no thread");
    // Only the first thread's context and stack are parsed into the dump; other threads are kept
    // as raw records.
    const MINIDUMP_THREAD& first = out.threads.front();
    if (first.ThreadContext.DataSize != sizeof(CONTEXT_AMD64_RECORD) ||
        !r.At(first.ThreadContext.Rva, out.context))
        return Fail(error, "thread context of the wrong size");
    out.stackStart = first.Stack.StartOfMemoryRange;
    out.stack = r.Bytes(first.Stack.Memory.Rva, first.Stack.Memory.DataSize);

    if (!stream(ExceptionStream, loc) || loc.DataSize != sizeof(MINIDUMP_EXCEPTION_STREAM) ||
        !r.At(loc.Rva, out.exception) || !r.Range(out.exception.ThreadContext))
        return Fail(error, "exception stream missing or damaged");

    if (!stream(ModuleListStream, loc) || !r.At(loc.Rva, count) ||
        loc.DataSize != 4 + count * sizeof(MINIDUMP_MODULE))
        return Fail(error, "module list missing or of the wrong size");
    for (DWORD i = 0; i < count; ++i) {
        MINIDUMP_MODULE m;
        ParsedModule pm;
        if (!r.At(loc.Rva + 4 + i * sizeof m, m) || !r.String(m.ModuleNameRva, pm.name) ||
            !r.Range(m.CvRecord))
            return Fail(error, "module beyond the file");
        pm.base = m.BaseOfImage;
        pm.size = m.SizeOfImage;
        // A CodeView record shorter than the 4-byte signature is taken as no build id, leaving
        // buildId empty.
        if (m.CvRecord.DataSize >= 4) {
            const auto cv = r.Bytes(m.CvRecord.Rva, m.CvRecord.DataSize);
            DWORD sig = 0;
            std::memcpy(&sig, cv.data(), 4);
            if (sig != CvSignatureElfBuildId)
                return Fail(error, "module record without the ELF build-id signature");
            pm.buildId.assign(cv.begin() + 4, cv.end());
        }
        out.modules.push_back(pm);
    }

    if (!stream(MemoryListStream, loc) || !r.At(loc.Rva, count) ||
        loc.DataSize != 4 + count * sizeof(MINIDUMP_MEMORY_DESCRIPTOR))
        return Fail(error, "memory list missing or of the wrong size");
    for (DWORD i = 0; i < count; ++i) {
        MINIDUMP_MEMORY_DESCRIPTOR d;
        if (!r.At(loc.Rva + 4 + i * sizeof d, d) || !r.Range(d.Memory))
            return Fail(error, "memory range beyond the file");
        out.memory.push_back(d);
    }

    MINIDUMP_MISC_INFO misc{};
    // The misc record must also flag its process id as valid.
    if (!stream(MiscInfoStream, loc) || !r.At(loc.Rva, misc) ||
        !(misc.Flags1 & MINIDUMP_MISC1_PROCESS_ID))
        return Fail(error, "misc info missing");
    out.processId = misc.ProcessId;

    // These three streams may be absent; their strings then stay empty.
    if (stream(LinuxMapsStream, loc))
        out.maps = r.Text(loc);
    if (stream(LinuxProcStatusStream, loc))
        out.status = r.Text(loc);
    if (stream(LinuxCmdLineStream, loc))
        out.cmdLine = r.Text(loc);
    return true;
}

bool ParseMinidumpFile(const std::string& path, ParsedDump& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return Fail(error, "cannot open " + path);
    // Reads the whole file into memory before parsing.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    return ParseMinidump(bytes, out, error);
}

} // namespace kestrune::minidump::testing
