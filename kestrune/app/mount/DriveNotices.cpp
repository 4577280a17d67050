/*
 * Turns the device-change notices of VolumeNotice into session-bus signals. BusVolumeNotifier owns
 * a bus::SignalSender for the object path and interface named in the header, declared with the
 * three signals and their argument signatures. DriveNotices installs one through SetVolumeNotifier
 * for its lifetime and clears it on destruction. Events other than arrival and complete removal
 * send nothing.
 */
#include "kestrune/app/mount/DriveNotices.h"

#include "platform/bus/SignalSender.h"
#include "platform/paths/DosDevices.h"

#include <string>

namespace kestrune {

namespace {

class BusVolumeNotifier : public IVolumeNotifier {
public:
    BusVolumeNotifier()
        : sender_(kDriveNoticesPath, kDriveNoticesInterface,
                  {{"DriveArrival", "ss"}, {"DriveRemoval", "ss"}, {"GlobalEvents", ""}}) {}

    void DeviceChange(DWORD event, const DEV_BROADCAST_VOLUME& volume) override {
        // Only the two events that MakeVolumeNotice's broadcasts use map to a signal; any other
        // event code yields null and is dropped.
        const char* name = event == DBT_DEVICEARRIVAL          ? "DriveArrival"
                           : event == DBT_DEVICEREMOVECOMPLETE ? "DriveRemoval"
                                                               : nullptr;
        if (name == nullptr)
            return;
        // One notice per drive of the unit mask.
        for (int index = 0; index < 26; ++index) {
            // Each set bit gives one signal: a mask of 0x400 (bit 10) sends "K:" with K's mount
            // point.
            if ((volume.dbcv_unitmask & (DWORD{1} << index)) == 0)
                continue;
            const char letter = static_cast<char>('A' + index);
            sender_.Emit(name, std::string{letter, ':'}, paths::MountPoint(letter));
        }
    }

    void GlobalEvents() override { sender_.Emit("GlobalEvents"); }

private:
    bus::SignalSender sender_;
};

} // namespace

std::shared_ptr<IVolumeNotifier> MakeBusVolumeNotifier() {
    return std::make_shared<BusVolumeNotifier>();
}

DriveNotices::DriveNotices() {
    SetVolumeNotifier(MakeBusVolumeNotifier());
}

DriveNotices::~DriveNotices() {
    SetVolumeNotifier(nullptr);
}

} // namespace kestrune
