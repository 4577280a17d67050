#pragma once
// The engine on an in-process control device and nothing else: for tests
// and benches that need an engine to exist (records, folder sync) but run
// no request loop.
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "platform/fsd/FakeFsdDevice.h"

#include <memory>

namespace kestrune::testing {

class FakeDeviceDriver : public CFileDeviceDriver {
public:
    explicit FakeDeviceDriver(char letter = 'X') : CFileDeviceDriver(nullptr, letter, Make()) {}
    BOOL OnStart() override { return TRUE; }

private:
    static DriverServices Make() {
        DriverServices s;
        s.Device = std::make_unique<FakeFsdDevice>();
        return s;
    }
};

} // namespace kestrune::testing
