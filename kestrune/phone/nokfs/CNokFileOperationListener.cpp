/*
 * Implements the listener for one copy and a bit-rate helper. The constructor registers the
 * listener on the file system handle and the destructor unregisters it; each logs any failure and
 * goes on. In between, each progress callback stores the total, cancels the copy when any progress
 * dialog is cancelled, and otherwise advances the copy's dialog by the bytes newly reported.
 */
#include "kestrune/phone/nokfs/CNokFileOperationListener.h"

#include <limits>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/progress/ProgressDialogList.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

// A failed (un)registration is logged, never shown in a modal box: the copy
// runs with the drive's driver paused, and a box waiting for the user would
// hold every file operation of the drive.
void ReportListenerError(const char* what, std::uint32_t result) {
    CApplicationLog::Instance().Write("ERROR: %s (0x%x)", what, result);
}

} // namespace

CNokFileOperationListener::CNokFileOperationListener(ConaApi& api, FSHANDLE handle,
                                                     CProgressDialog* progress)
    : api_(api), handle_(handle), progress_(progress) {
    const std::uint32_t r = api_.CONARegisterFSNotifyIF(handle_, CONA_REGISTER, this);
    if (r != CONA_OK) {
        ReportListenerError(
            "CNokFileOperationListener::CNokFileOperationListener(): StartListening failed!", r);
    }
}

CNokFileOperationListener::~CNokFileOperationListener() {
    // With a zero handle the destructor unregisters nothing.
    if (handle_ == 0) {
        return;
    }
    const std::uint32_t r = api_.CONARegisterFSNotifyIF(handle_, CONA_UNREGISTER, this);
    if (r != CONA_OK) {
        ReportListenerError(
            "CNokFileOperationListener::~CNokFileOperationListener(): StopListening failed!", r);
    }
}

std::uint32_t CNokFileOperationListener::OnFileOperation(std::uint32_t, std::uint32_t,
                                                         std::uint32_t transferred,
                                                         std::uint32_t total) {
    lastTotal_ = total;
    if (IsAnyProgressDialogCancelled()) {
        // The copy is cancelled on the API, and the callback also answers ECONA_CANCELLED.
        api_.CONACancel(handle_);
        return ECONA_CANCELLED;
    }
    if (progress_ != nullptr) {
        // transferred is a running count. exchange stores it and returns the previous one, so
        // reports of 4096 then 10240 advance the dialog by 4096 and then 6144.
        const std::uint64_t before = counted_.exchange(transferred);
        progress_->Advance(static_cast<std::uint64_t>(transferred) - before);
    }
    return CONA_OK;
}

std::uint32_t TransferSpeed(std::uint64_t bytes, std::uint64_t elapsedMs) {
    if (elapsedMs == 0) {
        return 0;
    }
    // Bytes times 8 gives bits, and times 1000 over milliseconds gives bits per second. For
    // example, 1000000 bytes in 2000 ms gives 4000000. Anything above the 32-bit maximum is
    // clamped to it.
    const std::uint64_t speed = bytes * 8 * 1000 / elapsedMs;
    return speed > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(speed);
}

} // namespace kestrune
