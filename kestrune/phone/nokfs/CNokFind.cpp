/*
 * Pairs each successful CONAFindBegin with one CONAFindEnd, called from End or the destructor.
 */
#include "kestrune/phone/nokfs/CNokFind.h"

#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

CNokFind::CNokFind(ConaApi& api, FSHANDLE fs, std::uint32_t options, const std::string& folder)
    : api_(api) {
    beginResult_ = api_.CONAFindBegin(fs, options, &handle_, folder);
    open_ = beginResult_ == CONA_OK;
}

CNokFind::~CNokFind() {
    End();
}

std::uint32_t CNokFind::End() {
    if (!open_) {
        return CONA_OK;
    }
    // Cleared first, so later End calls and the destructor do nothing.
    open_ = false;
    return api_.CONAFindEnd(handle_);
}

} // namespace kestrune
