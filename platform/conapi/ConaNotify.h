#pragma once
// The two callback interfaces of the connectivity API. Callbacks arrive on
// the API's own threads, never with an API lock held, so a callback may call
// back into the API (connect to a phone, cancel a copy).
#include <cstdint>

namespace kestrune {

// Device-manager notifications.
class IDMAPIDeviceNotify {
public:
    virtual void OnDeviceListUpdated() = 0;
    // status: low 16 bits CONA_DEVICE_STATUS_READY when the phone can be used.
    virtual void OnDeviceAdded(const char* serial, std::uint32_t status) = 0;
    virtual void OnDeviceRemoved(const char* serial, std::uint32_t status) = 0;
    virtual void OnDeviceUpdated(const char* serial, std::uint32_t status) = 0;

protected:
    ~IDMAPIDeviceNotify() = default;
};

// File-operation progress of CONACopyFile, delivered on a thread other than
// the copying caller's.
class IFSAPINotify {
public:
    virtual std::uint32_t OnFileOperation(std::uint32_t function, std::uint32_t state,
                                          std::uint32_t transferred, std::uint32_t total) = 0;
    virtual std::uint32_t Notify2(std::uint32_t value) = 0;
    virtual std::uint32_t Notify3(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                  std::uint32_t d) = 0;

protected:
    ~IFSAPINotify() = default;
};

} // namespace kestrune
