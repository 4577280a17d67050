// The device-notification sink: every notification but a phone that is not
// ready yet makes the driver link list the phones again. Notifications come
// on the connectivity API's thread, which must never see an exception.
#include <vector>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/phone/conaresult/ShowConaError.h"
#include "kestrune/phone/nokdriver/CNokFileDeviceDriver.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

// Logs a std::exception with its message and anything else with the label alone; nothing is
// rethrown.
template <typename F> void Guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        CApplicationLog::Instance().Write("ERRORX: %s: %s", what, e.what());
    } catch (...) {
        CApplicationLog::Instance().Write("ERRORX: %s", what);
    }
}

// Releases listed device records on every path out of the listing.
class DeviceRecords {
public:
    // Allocates count records up front. filled_ stays zero until SetFilled, so a failed
    // CONAGetDevices frees nothing.
    DeviceRecords(ConaApi& api, std::uint32_t count) : api_(api), records_(count) {}
    ~DeviceRecords() {
        if (filled_ != 0) {
            api_.CONAFreeDeviceStructure(filled_, records_.data());
        }
    }
    DeviceRecords(const DeviceRecords&) = delete;
    DeviceRecords& operator=(const DeviceRecords&) = delete;

    ConaDevice* data() { return records_.data(); }
    void SetFilled(std::uint32_t n) { filled_ = n; }
    std::uint32_t Filled() const { return filled_; }
    // Frees now; the result of CONAFreeDeviceStructure.
    std::uint32_t Free() {
        // filled_ is cleared before the call so the destructor will not free the same records
        // again.
        const std::uint32_t n = filled_;
        filled_ = 0;
        return api_.CONAFreeDeviceStructure(n, records_.data());
    }

private:
    ConaApi& api_;
    std::vector<ConaDevice> records_;
    std::uint32_t filled_ = 0;
};

} // namespace

CMobileConnectedEventHandler::CMobileConnectedEventHandler(CNokFileDeviceDriver* driver,
                                                           DMHANDLE deviceManager)
    : driver_(driver), deviceManager_(deviceManager) {}

void CMobileConnectedEventHandler::OnDeviceAdded(const char*, std::uint32_t status) {
    // Only the low 16 bits of status are compared, so flags above them do not stop a ready phone
    // from counting. Any other status is ignored until a later notification.
    if ((status & 0xFFFFu) == CONA_DEVICE_STATUS_READY) {
        Guarded("OnDeviceAdded", [this] { ListAllPhones(); });
    }
}

void CMobileConnectedEventHandler::OnDeviceRemoved(const char* serial, std::uint32_t) {
    Guarded("OnDeviceRemoved", [this, serial] {
        // A null serial is passed on as an empty string.
        driver_->DeviceRemoved(serial != nullptr ? serial : "");
        ListAllPhones();
    });
}

void CMobileConnectedEventHandler::OnDeviceUpdated(const char*, std::uint32_t) {
    Guarded("OnDeviceUpdated", [this] { ListAllPhones(); });
}

void CMobileConnectedEventHandler::ListAllPhones() {
    ConaApi& api = driver_->Api();
    std::uint32_t count = 0;
    std::uint32_t result = api.CONAGetDeviceCount(deviceManager_, &count);
    if (result != CONA_OK) {
        ShowConaError("CPhoneListBox::ListAllPhones(): CONAGetDeviceCount failed!", result);
        return;
    }
    // No phones means nothing to list or free, and no empty record array is allocated.
    if (count == 0) {
        return;
    }
    DeviceRecords records(api, count);
    // Passed by pointer as the capacity; its value afterwards is read back as the number filled.
    std::uint32_t filled = count;
    result = api.CONAGetDevices(deviceManager_, &filled, records.data());
    if (result != CONA_OK) {
        ShowConaError("CPhoneListBox::ListAllPhones(): CONAGetDevices failed!", result);
        return;
    }
    // Capping at count keeps the loop and the later free inside the allocated records, even if the
    // reported number exceeds the capacity.
    records.SetFilled(std::min(filled, count));
    for (std::uint32_t i = 0; i < records.Filled(); ++i) {
        AddPhone(records.data()[i]);
    }
    // Freed explicitly so a failure can be reported; the destructor covers only the early returns
    // and exceptions from AddPhone.
    result = records.Free();
    if (result != CONA_OK) {
        ShowConaError("CPhoneListBox::ListAllPhones(): CONAFreeDeviceStructure failed!", result);
    }
}

void CMobileConnectedEventHandler::AddPhone(const ConaDevice& device) {
    // Records without a serial are skipped, and a missing friendly name becomes an empty string.
    if (device.serial == nullptr) {
        return;
    }
    driver_->DeviceConnected(device.serial,
                             device.friendlyName != nullptr ? device.friendlyName : "");
}

} // namespace kestrune
