#pragma once
// The engine kestrune-engine runs for its command line: with --serial, that
// one phone without the device manager (SinglePhoneDriver); without, every
// phone the device manager lists, through the phone link's driver
// (CNokFileDeviceDriver), as the full program serves them.
#include <string>

#include "kestrune/app/engine/EngineOptions.h"
#include "kestrune/app/engine/HeadlessEngine.h"

namespace kestrune::engine {

// why, when given, receives the reason a single-phone start failed; it must
// outlive the factory.
DriverFactory MakePhoneDriverFactory(const EngineOptions& options, std::string* why);

} // namespace kestrune::engine
