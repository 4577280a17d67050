/*
 * Keeps one shared drive-service connection per library behind a mutex, made on demand by the
 * installed factory or else over the session bus. The mutex is released while connecting, so two
 * callers can each connect; the first to store its connection wins, and the other's is discarded.
 */
#include "common/shellext/ServiceConnection.h"

#include "platform/shell/ShellServices.h"
#include "resources/StringTable.h"

#include <mutex>

namespace kestrune::shellext {

std::shared_ptr<IDriveService> ConnectBusDriveService();

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<IDriveService> service;
    DriveServiceFactory factory;
};

Slot& TheSlot() {
    static Slot slot;
    return slot;
}

} // namespace

std::shared_ptr<IDriveService> ConnectService() {
    Slot& slot = TheSlot();
    {
        std::lock_guard lock(slot.mutex);
        if (slot.service)
            return slot.service;
    }
    DriveServiceFactory factory;
    {
        std::lock_guard lock(slot.mutex);
        factory = slot.factory;
    }
    // An empty factory falls back to the bus. A null result shows the error box and stores
    // nothing, so the next call tries again.
    std::shared_ptr<IDriveService> service = factory ? factory() : ConnectBusDriveService();
    if (!service) {
        shell::ShellServices().MessageBox(nullptr, "Cannot access Service Communication Layer",
                                          LoadResString(StringModule::ShellExtensions, 129),
                                          MB_TOPMOST | MB_ICONERROR);
        return nullptr;
    }
    std::lock_guard lock(slot.mutex);
    if (!slot.service)
        slot.service = std::move(service);
    return slot.service;
}

void ReleaseService() {
    Slot& slot = TheSlot();
    std::lock_guard lock(slot.mutex);
    slot.service.reset();
}

void SetDriveServiceFactory(DriveServiceFactory factory) {
    Slot& slot = TheSlot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
    // The stored connection is dropped as well, so the next ConnectService goes through the new
    // factory.
    slot.service.reset();
}

} // namespace kestrune::shellext
