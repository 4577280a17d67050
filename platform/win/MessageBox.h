#pragma once
// Message box style bits with their Windows values.
#include "platform/win/WinTypes.h"

namespace kestrune {

constexpr DWORD MB_OK = 0x00000000;
constexpr DWORD MB_YESNOCANCEL = 0x00000003;
constexpr DWORD MB_YESNO = 0x00000004;
constexpr DWORD MB_ICONERROR = 0x00000010;
constexpr DWORD MB_ICONWARNING = 0x00000030;
constexpr DWORD MB_ICONINFORMATION = 0x00000040;
constexpr DWORD MB_TOPMOST = 0x00040000;

// Answers of a message box.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

} // namespace kestrune
