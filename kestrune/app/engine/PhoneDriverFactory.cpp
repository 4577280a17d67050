/*
 * Chooses, from the parsed options, the factory that HeadlessEngine calls later with its display
 * and drive letter.
 */
#include "kestrune/app/engine/PhoneDriverFactory.h"

#include "kestrune/app/engine/SinglePhoneDriver.h"
#include "kestrune/phone/nokdriver/CNokFileDeviceDriver.h"

namespace kestrune::engine {

DriverFactory MakePhoneDriverFactory(const EngineOptions& options, std::string* why) {
    if (!options.serial.empty()) {
        SinglePhoneOptions phone;
        phone.serial = options.serial;
        phone.name = options.name;
        phone.module = options.module;
        // The lambda copies the phone options but keeps only the why pointer, so options itself
        // need not outlive the factory, and the failure reason lands wherever the caller pointed.
        return [phone, why](IConnectionDisplay* display,
                            char letter) -> std::unique_ptr<CFileDeviceDriver> {
            return SinglePhoneDriver::Create(display, letter, phone, why);
        };
    }
    const std::string module = options.module;
    return
        [module](IConnectionDisplay* display, char letter) -> std::unique_ptr<CFileDeviceDriver> {
            NokDriverOptions nok;
            nok.ModulePath = module;
            return CNokFileDeviceDriver::Create(display, letter, std::move(nok));
        };
}

} // namespace kestrune::engine
