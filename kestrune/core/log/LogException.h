#pragma once
// Logging an exception a catch block drops, so a failure that is not passed
// on still leaves a trace: "ERRORX: <where>: <what>", or "ERRORX: <where>"
// for an exception that is no std::exception.
#include <exception>

#include "kestrune/core/log/CApplicationLog.h"

namespace kestrune {

// Call inside a catch block only: it looks at the exception being handled.
inline void LogCurrentException(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        CApplicationLog::Instance().Write("ERRORX: %s: %s", where, e.what());
    } catch (...) {
        CApplicationLog::Instance().Write("ERRORX: %s", where);
    }
}

} // namespace kestrune
