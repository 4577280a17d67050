/*
 * Declares the file layout of a minidump: the header and stream directory, the records of each
 * stream, and an x86-64 register record, with stream-type, platform and flag values. Every
 * position inside a file is a 32-bit RVA from its start, so a dump cannot exceed 4 GiB. The
 * static_asserts pin each record's size and key register offsets, so any change that shifts a
 * field fails to build.
 */
#pragma once
// The records of a minidump (MDMP) file as the Windows debugging tools and
// the Linux debuggers read them. All fields are little-endian and packed.
#include "platform/win/WinTypes.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::minidump {

#pragma pack(push, 4)

constexpr DWORD kSignature = 0x504D444D; // "MDMP"
constexpr DWORD kVersion = 0xA793;

// Stream types.
constexpr DWORD ThreadListStream = 3;
constexpr DWORD ModuleListStream = 4;
constexpr DWORD MemoryListStream = 5;
constexpr DWORD ExceptionStream = 6;
constexpr DWORD SystemInfoStream = 7;
constexpr DWORD MiscInfoStream = 15;
// Linux streams understood by lldb and the breakpad tools.
constexpr DWORD LinuxCpuInfoStream = 0x47670003;
constexpr DWORD LinuxProcStatusStream = 0x47670004;
constexpr DWORD LinuxCmdLineStream = 0x47670006;
constexpr DWORD LinuxAuxvStream = 0x47670008;
constexpr DWORD LinuxMapsStream = 0x47670009;

// SystemInfo values.
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr DWORD PlatformIdLinux = 0x8201;

// The module's debug record: "BpEL" followed by the ELF build id.
constexpr DWORD CvSignatureElfBuildId = 0x4270454C;

// Rva is a byte offset from the start of the file; DataSize is the length of the data there.
struct MINIDUMP_LOCATION_DESCRIPTOR {
    DWORD DataSize;
    DWORD Rva;
};

// Fills the first 32 bytes of the file. StreamDirectoryRva points at NumberOfStreams directory
// entries.
struct MINIDUMP_HEADER {
    DWORD Signature;
    DWORD Version;
    DWORD NumberOfStreams;
    DWORD StreamDirectoryRva;
    DWORD CheckSum;
    DWORD TimeDateStamp;
    std::uint64_t Flags;
};

struct MINIDUMP_DIRECTORY {
    DWORD StreamType;
    MINIDUMP_LOCATION_DESCRIPTOR Location;
};

// StartOfMemoryRange is the address in the crashed process; Memory locates the copy of those bytes
// in the file.
struct MINIDUMP_MEMORY_DESCRIPTOR {
    std::uint64_t StartOfMemoryRange;
    MINIDUMP_LOCATION_DESCRIPTOR Memory;
};

// Stack locates the copied stack bytes and ThreadContext the thread's register record.
struct MINIDUMP_THREAD {
    DWORD ThreadId;
    DWORD SuspendCount;
    DWORD PriorityClass;
    DWORD Priority;
    std::uint64_t Teb;
    MINIDUMP_MEMORY_DESCRIPTOR Stack;
    MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
};

struct MINIDUMP_EXCEPTION {
    DWORD ExceptionCode;  // the signal number
    DWORD ExceptionFlags; // the signal's si_code
    std::uint64_t ExceptionRecord;
    std::uint64_t ExceptionAddress;
    DWORD NumberParameters;
    DWORD UnusedAlignment;
    // There is fixed room for 15 values; NumberParameters tells how many are used.
    std::uint64_t ExceptionInformation[15];
};

struct MINIDUMP_EXCEPTION_STREAM {
    DWORD ThreadId;
    DWORD Alignment;
    MINIDUMP_EXCEPTION ExceptionRecord;
    MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
};

struct MINIDUMP_SYSTEM_INFO {
    WORD ProcessorArchitecture;
    WORD ProcessorLevel;
    WORD ProcessorRevision;
    BYTE NumberOfProcessors;
    BYTE ProductType;
    DWORD MajorVersion;
    DWORD MinorVersion;
    DWORD BuildNumber;
    DWORD PlatformId;
    DWORD CSDVersionRva;
    WORD SuiteMask;
    WORD Reserved2;
    DWORD VendorId[3];
    DWORD VersionInformation;
    DWORD FeatureInformation;
    DWORD AMDExtendedCpuFeatures;
};

// Thirteen DWORDs, 52 bytes, kept as raw values.
struct VS_FIXEDFILEINFO_RECORD {
    DWORD Values[13];
};

// Under the 4-byte packing the fields sum to 108 bytes with no tail padding. Natural 8-byte
// alignment would round this to 112 and shift every later array entry.
struct MINIDUMP_MODULE {
    std::uint64_t BaseOfImage;
    DWORD SizeOfImage;
    DWORD CheckSum;
    DWORD TimeDateStamp;
    DWORD ModuleNameRva;
    VS_FIXEDFILEINFO_RECORD VersionInfo;
    MINIDUMP_LOCATION_DESCRIPTOR CvRecord;
    MINIDUMP_LOCATION_DESCRIPTOR MiscRecord;
    std::uint64_t Reserved0;
    std::uint64_t Reserved1;
};

struct MINIDUMP_MISC_INFO {
    DWORD SizeOfInfo;
    DWORD Flags1;
    DWORD ProcessId;
    DWORD ProcessCreateTime;
    DWORD ProcessUserTime;
    DWORD ProcessKernelTime;
};
// Set in Flags1 to mark ProcessId as holding a value.
constexpr DWORD MINIDUMP_MISC1_PROCESS_ID = 0x1;

#pragma pack(pop)

// CONTEXT of an x86-64 thread (1232 bytes); offsets are those of the
// Windows record, which the readers expect.
constexpr DWORD CONTEXT_AMD64 = 0x00100000;
// ContextFlags carries these to tell which register groups of the record are filled.
constexpr DWORD CONTEXT_AMD64_CONTROL = CONTEXT_AMD64 | 0x1;
constexpr DWORD CONTEXT_AMD64_INTEGER = CONTEXT_AMD64 | 0x2;
constexpr DWORD CONTEXT_AMD64_SEGMENTS = CONTEXT_AMD64 | 0x4;
constexpr DWORD CONTEXT_AMD64_FLOATING_POINT = CONTEXT_AMD64 | 0x8;

// This record is declared after the pack(pop), so it keeps natural alignment. alignas(16) keeps
// FltSave, at 0x100, 16-byte aligned, and 1232 = 77 × 16.
struct alignas(16) CONTEXT_AMD64_RECORD {
    std::uint64_t PHome[6];
    DWORD ContextFlags;
    DWORD MxCsr;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD EFlags;
    std::uint64_t Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
    std::uint64_t Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    std::uint64_t R8, R9, R10, R11, R12, R13, R14, R15;
    std::uint64_t Rip;
    BYTE FltSave[512]; // FXSAVE layout
    BYTE VectorRegister[26 * 16];
    std::uint64_t VectorControl;
    std::uint64_t DebugControl;
    std::uint64_t LastBranchToRip;
    std::uint64_t LastBranchFromRip;
    std::uint64_t LastExceptionToRip;
    std::uint64_t LastExceptionFromRip;
};

static_assert(sizeof(MINIDUMP_HEADER) == 32);
static_assert(sizeof(MINIDUMP_DIRECTORY) == 12);
static_assert(sizeof(MINIDUMP_MEMORY_DESCRIPTOR) == 16);
static_assert(sizeof(MINIDUMP_THREAD) == 48);
static_assert(sizeof(MINIDUMP_EXCEPTION) == 152);
static_assert(sizeof(MINIDUMP_EXCEPTION_STREAM) == 168);
static_assert(sizeof(MINIDUMP_SYSTEM_INFO) == 56);
static_assert(sizeof(MINIDUMP_MODULE) == 108);
static_assert(sizeof(MINIDUMP_MISC_INFO) == 24);
static_assert(sizeof(CONTEXT_AMD64_RECORD) == 1232);
// The six 8-byte PHome slots end at 0x30. After MxCsr and six 2-byte selectors, EFlags lands at
// 0x44. Rax follows the six debug registers at 0x78.
static_assert(offsetof(CONTEXT_AMD64_RECORD, ContextFlags) == 0x30);
static_assert(offsetof(CONTEXT_AMD64_RECORD, EFlags) == 0x44);
static_assert(offsetof(CONTEXT_AMD64_RECORD, Rax) == 0x78);
static_assert(offsetof(CONTEXT_AMD64_RECORD, Rsp) == 0x98);
static_assert(offsetof(CONTEXT_AMD64_RECORD, Rip) == 0xF8);
static_assert(offsetof(CONTEXT_AMD64_RECORD, FltSave) == 0x100);
static_assert(offsetof(CONTEXT_AMD64_RECORD, VectorControl) == 0x4A0);

} // namespace kestrune::minidump
