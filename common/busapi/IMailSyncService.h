#pragma once
// The mail feed's interface, called by kestrune. Methods in their
// interface order; each answers with an HRESULT.
#include "platform/win/HResult.h"

namespace kestrune {

class IMailSyncService {
public:
    virtual ~IMailSyncService() = default;

    virtual HRESULT Startup() = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT LaunchMonitor() = 0;
};

} // namespace kestrune
