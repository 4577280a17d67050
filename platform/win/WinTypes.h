#pragma once
// Basic Windows types used across the system, with their Windows sizes.
#include <cstdint>

namespace kestrune {

using DWORD = std::uint32_t;
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using LANGID = std::uint16_t;
// Window and module handles are opaque: a window of the UI layer, a module
// loaded with dlopen (null: the program itself).
using HWND = void*;
using HMODULE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr int MAX_PATH = 260;

} // namespace kestrune
