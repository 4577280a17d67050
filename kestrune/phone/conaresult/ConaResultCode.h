#pragma once
// Result codes of the phone connectivity API and their texts, for log lines
// and error boxes.
#include "platform/conapi/ConaResultCodes.h"

#include <cstdint>
#include <string>

namespace kestrune {

// The unsigned 32-bit result of every connectivity call.
using ConaResultCode = std::uint32_t;

// out := the text of code ("NAME: explanation", or the explanation alone
// for the converter and backup codes), or "Undefined error code" for any
// value without a row of its own; returns out.
std::string& GetConaResultText(std::string& out, ConaResultCode code);

// The text of code, as GetConaResultText gives it.
const char* ConaResultText(ConaResultCode code);

} // namespace kestrune
