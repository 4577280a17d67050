/*
 * HRESULT constants with their Windows values, and the Windows helpers that test and build them.
 * Failure codes have the top bit set, so as signed 32-bit values they are negative, and SUCCEEDED
 * and FAILED only look at the sign.
 */
#pragma once
// HRESULT values with their Windows numbers.
#include "platform/win/WinTypes.h"

namespace kestrune {

constexpr HRESULT MakeHResult(std::uint32_t v) {
    // Turns a 32-bit pattern into the signed HRESULT bit for bit, so 0x80004005 becomes a negative
    // number.
    return static_cast<HRESULT>(v);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);
constexpr HRESULT RPC_E_SERVER_DIED = MakeHResult(0x80010007);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108);
constexpr HRESULT RPC_E_TIMEOUT = MakeHResult(0x8001011F);

constexpr bool SUCCEEDED(HRESULT hr) {
    // S_FALSE (1) also counts as success, so callers that need S_OK must compare against it
    // directly.
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Win32 error code to HRESULT (facility 7), as HRESULT_FROM_WIN32 does.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t err) {
    // Zero and values that are already negative pass through unchanged. Other codes keep their low
    // 16 bits under facility 7 with the failure bit: error 5 becomes 0x80070005, which equals
    // E_ACCESSDENIED.
    return err == 0 || static_cast<HRESULT>(err) <= 0
               ? static_cast<HRESULT>(err)
               : static_cast<HRESULT>((err & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

} // namespace kestrune
