#include "kestrune/phone/nokfs/NokNameRule.h"

#include "kestrune/core/log/CApplicationLog.h"

namespace kestrune {

bool PhoneCanHoldName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.back() == ' ') {
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

bool PhoneCanHoldFolderName(const std::string& name) {
    return PhoneCanHoldName(name) && name.back() != '.';
}

NTSTATUS RefuseNameThePhoneCannotHold(const char* category, const std::string& name) {
    CApplicationLog::Instance().Write("%s: \"%s\" is refused: the phone cannot hold that name.",
                                      category, name.c_str());
    return STATUS_OBJECT_NAME_INVALID;
}

} // namespace kestrune
