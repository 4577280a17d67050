#pragma once
// Watches one copy between the drive and the phone: advances the copy's
// progress dialog as the phone reports bytes, and cancels the copy as soon
// as the user cancels any progress dialog. Lives for exactly one copy:
// registered with the phone when made, unregistered when destroyed.
//
// The callbacks arrive on the connectivity API's own thread while the copy
// runs; the counters are read by the copying thread only after the copy
// returned.
#include <atomic>
#include <cstdint>

#include "kestrune/core/log/CAbstractObject.h"
#include "platform/conapi/ConaNotify.h"
#include "platform/conapi/ConaTypes.h"

namespace kestrune {

class CProgressDialog;
class ConaApi;

class CNokFileOperationListener : public IFSAPINotify, public CAbstractObject {
public:
    CNokFileOperationListener(ConaApi& api, FSHANDLE handle, CProgressDialog* progress);
    ~CNokFileOperationListener();
    CNokFileOperationListener(const CNokFileOperationListener&) = delete;
    CNokFileOperationListener& operator=(const CNokFileOperationListener&) = delete;

    const char* GetClassName() const override { return "CNokFileOperationListener"; }

    std::uint32_t OnFileOperation(std::uint32_t function, std::uint32_t state,
                                  std::uint32_t transferred, std::uint32_t total) override;
    std::uint32_t Notify2(std::uint32_t) override { return 0; }
    std::uint32_t Notify3(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return 0;
    }

    // The total byte count of the latest notification (0 without any).
    std::uint32_t GetLastTotal() const { return lastTotal_.load(); }

private:
    ConaApi& api_;
    FSHANDLE handle_;
    CProgressDialog* progress_;
    std::atomic<std::uint64_t> counted_{0};
    std::atomic<std::uint32_t> lastTotal_{0};
};

// Bits per second of a copy of bytes that took elapsedMs, computed in 64
// bits and kept within 32; 0 when no millisecond passed.
std::uint32_t TransferSpeed(std::uint64_t bytes, std::uint64_t elapsedMs);

} // namespace kestrune
