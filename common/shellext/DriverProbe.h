#pragma once
// Whether the file-system driver is there: it must answer its probe on the
// control device; a device that can be opened but fails the probe counts as
// absent. Every handler object asks once, when it is built.
#include <functional>

namespace kestrune::shellext {

// How long the probe waits for the driver's answer.
inline constexpr int kDriverProbeTimeoutMs = 500;

bool IsDriverPresent();

// Replaces the probe (tests); an empty function restores the real one.
void SetDriverProbe(std::function<bool()> probe);

} // namespace kestrune::shellext
