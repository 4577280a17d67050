/*
 * Logs that the phone cannot hold the name, under the caller's category, and returns
 * STATUS_OBJECT_NAME_INVALID for the caller to report.
 */
#include "kestrune/phone/nokfs/NokNameRule.h"

#include "kestrune/core/log/CApplicationLog.h"

namespace kestrune {

NTSTATUS RefuseNameThePhoneCannotHold(const char* category, const std::string& name) {
    CApplicationLog::Instance().Write("%s: \"%s\" is refused: the phone cannot hold that name.",
                                      category, name.c_str());
    return STATUS_OBJECT_NAME_INVALID;
}

} // namespace kestrune
