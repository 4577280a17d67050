#pragma once
// Message box style bits with their Windows values.
#include "WinTypes.h"

namespace kestrune {

constexpr DWORD MB_OK = 0x00000000;
constexpr DWORD MB_YESNO = 0x00000004;
constexpr DWORD MB_ICONERROR = 0x00000010;
constexpr DWORD MB_ICONINFORMATION = 0x00000040;
constexpr DWORD MB_TOPMOST = 0x00040000;

} // namespace kestrune
