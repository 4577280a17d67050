#include "common/shellext/DriverProbe.h"

#include "platform/fsd/FsdControlCodes.h"
#include "platform/fsd/FsdSocketDevice.h"

namespace kestrune::shellext {

namespace {
std::function<bool()>& Probe() {
    static std::function<bool()> probe;
    return probe;
}
} // namespace

bool IsDriverPresent() {
    if (Probe())
        return Probe()();
    // The file manager waits for the answer: a driver that does not answer
    // within half a second counts as absent.
    return FsdSendOnce({}, IOCTL_FSD_PROBE, nullptr, 0, 0, kDriverProbeTimeoutMs) == TRUE;
}

void SetDriverProbe(std::function<bool()> probe) {
    Probe() = std::move(probe);
}

} // namespace kestrune::shellext
