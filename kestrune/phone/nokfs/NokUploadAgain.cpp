// Uploads sent again: a failed one at its pace while the phone is there and
// as soon as it is back, an edit made while the phone was away once it is
// back, and a file that changed while it was sent once the pause after an
// upload is over. Each goes as a deferred upload (CDeferredUploadCommand),
// run by the request thread between requests, one per file.
#include <memory>
#include <string>

#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/phone/nokfs/CDeferredUploadCommand.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

} // namespace

void CNokFileSystem::UploadFailed(const std::string& path, NTSTATUS status) {
    if (status == STATUS_CANCELLED) {
        return;
    }
    const std::int64_t now = Now();
    const std::int64_t due = retries_.Failed(path, now);
    if (!IsConnected()) {
        Log().Write("UPDATE: %s waits to go to the phone; it is sent when the phone is back.",
                    path.c_str());
        return;
    }
    Log().Write("UPDATE: %s waits to go to the phone; it is sent again in %lld s.", path.c_str(),
                static_cast<long long>(due - now));
    DeferUpload(path, due);
}

void CNokFileSystem::UploadWaitsForPhone(const std::string& path) {
    retries_.WaitForPhone(path);
}

void CNokFileSystem::UploadArrived(const std::string& path) {
    retries_.Arrived(path);
}

void CNokFileSystem::SendAgainSoon(const std::string& path, const std::string& localPath) {
    Log().Write("UPDATE: %s changed while it was sent to the phone; it is sent again.",
                localPath.c_str());
    DeferUpload(path, Now() + kRepeatUploadSeconds + 1);
}

void CNokFileSystem::ResumeWaitingUploads() {
    const std::int64_t now = Now();
    for (const std::string& path : retries_.Resume(now)) {
        DeferUpload(path, now, true);
    }
}

void CNokFileSystem::DeferUpload(const std::string& path, std::int64_t due, bool sooner) {
    IDriveEngine* driver = GetDriver();
    std::uint64_t id = 0;
    if (driver != nullptr && deferred_.Defer(path, due, &id, sooner)) {
        driver->QueueFileCommand(std::make_unique<CDeferredUploadCommand>(*this, id));
    }
}

} // namespace kestrune
