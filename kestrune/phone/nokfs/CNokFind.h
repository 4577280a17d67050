#pragma once
// A listing of one phone folder, ended on every path out of the code that
// began it.
#include <cstdint>
#include <string>

#include "platform/conapi/ConaApi.h"

namespace kestrune {

class CNokFind {
public:
    // Begins the listing of folder (CONAFindBegin); see IsOpen and
    // BeginResult.
    CNokFind(ConaApi& api, FSHANDLE fs, std::uint32_t options, const std::string& folder);
    // Ends the listing when it is still open; a failure there is not reported.
    ~CNokFind();
    CNokFind(const CNokFind&) = delete;
    CNokFind& operator=(const CNokFind&) = delete;

    bool IsOpen() const { return open_; }
    std::uint32_t BeginResult() const { return beginResult_; }
    FINDHANDLE Handle() const { return handle_; }
    // Ends the listing now and returns CONAFindEnd's result. 0 when it was
    // not open.
    std::uint32_t End();

private:
    ConaApi& api_;
    FINDHANDLE handle_ = 0;
    std::uint32_t beginResult_ = 0;
    bool open_ = false;
};

} // namespace kestrune
