#include "common/shellext/DriverProbe.h"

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
    return FsdProbe() == TRUE;
}

void SetDriverProbe(std::function<bool()> probe) {
    Probe() = std::move(probe);
}

} // namespace kestrune::shellext
