/*
 * Keeps one process-wide notifier behind a mutex and forwards drive notices to it.
 * SetVolumeNotifier swaps it under the lock. Each broadcast copies the shared_ptr under the lock
 * and calls the notifier outside it, so a notifier removed meanwhile stays alive for that call.
 * Drive indices outside 0..25 send nothing.
 */
#include "kestrune/app/mount/VolumeNotice.h"

#include <mutex>

namespace kestrune {

namespace {

std::mutex& NotifierMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<IVolumeNotifier>& Notifier() {
    static std::shared_ptr<IVolumeNotifier> notifier;
    return notifier;
}

std::shared_ptr<IVolumeNotifier> CurrentNotifier() {
    std::lock_guard<std::mutex> lock(NotifierMutex());
    return Notifier();
}

void Broadcast(DWORD event, int driveIndex) {
    if (driveIndex < 0 || driveIndex > 25)
        return;
    if (auto notifier = CurrentNotifier())
        notifier->DeviceChange(event, MakeVolumeNotice(driveIndex));
}

} // namespace

DEV_BROADCAST_VOLUME MakeVolumeNotice(int driveIndex) {
    DEV_BROADCAST_VOLUME v;
    // Index 25 gives 0x2000000; an out-of-range index leaves the mask at 0.
    v.dbcv_unitmask = driveIndex >= 0 && driveIndex <= 25 ? (DWORD{1} << driveIndex) : 0;
    return v;
}

void SetVolumeNotifier(std::shared_ptr<IVolumeNotifier> notifier) {
    std::lock_guard<std::mutex> lock(NotifierMutex());
    Notifier() = std::move(notifier);
}

void BroadcastDriveArrival(int driveIndex) {
    Broadcast(DBT_DEVICEARRIVAL, driveIndex);
}

void BroadcastDriveRemoval(int driveIndex) {
    Broadcast(DBT_DEVICEREMOVECOMPLETE, driveIndex);
}

void NotifyShellGlobalEvents() {
    if (auto notifier = CurrentNotifier())
        notifier->GlobalEvents();
}

} // namespace kestrune
