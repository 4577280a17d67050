// The drive service over the session bus. Until the bus client is part of the
// build, nothing can be reached this way.
#include "common/shellext/ServiceConnection.h"

namespace kestrune::shellext {

std::shared_ptr<IDriveService> ConnectBusDriveService() {
    return nullptr;
}

} // namespace kestrune::shellext
