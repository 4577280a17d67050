#pragma once
// The driver link of kestrune for phones: it starts the connectivity API,
// opens its device manager, gives every phone the system has ever seen (known
// by its serial number) one CNokFileSystem, one mirror tree and one top
// folder on the drive, follows phones as they come and go through device
// notifications, and keeps the tray's status text in step.
//
// Threads: Create and Start run on the thread that starts the service;
// device notifications arrive on the connectivity API's own thread. One
// connect lock serialises the arrival and removal of phones (so a phone
// listed at start and announced at the same time gets one file system), and
// a leaf lock guards the phone table. Neither is held while the engine
// lock is taken by someone else's thread waiting for it: the order is
// connect lock -> engine lock -> phone table.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/log/CAbstractObject.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaNotify.h"
#include "platform/conapi/ConaTypes.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileSystemMap;
class CMobileConnectedEventHandler;
class CNokFileSystem;
class IConnectionDisplay;
class IFileSystem;

// What CNokFileDeviceDriver::Create is given beyond the display and the
// drive letter; every member may be left empty for the program's defaults.
struct NokDriverOptions {
    // The driver link's own services (control device, clock, timers).
    DriverServices Services;
    // The connectivity module; empty: the configured one (ConaModulePath).
    std::string ModulePath;
};

class CNokFileDeviceDriver : public CFileDeviceDriver {
public:
    // Builds the driver link and starts it; null (everything it opened
    // closed again) when the connectivity API or its device manager could
    // not be started.
    static std::unique_ptr<CNokFileDeviceDriver>
    Create(IConnectionDisplay* display, char driveLetter, NokDriverOptions options = {});

    CNokFileDeviceDriver(IConnectionDisplay* display, char driveLetter,
                         NokDriverOptions options = {});
    // Unregisters the notification sink (waiting for a notification in
    // progress), closes the device manager, terminates what was initialised,
    // then destroys the phones' file systems and trees.
    ~CNokFileDeviceDriver() override;

    const char* GetClassName() const override { return "CNokFileDeviceDriver"; }
    // The names of the online phones: " - A, B", or an empty text.
    void UpdateConnectionStatus() override;
    BOOL OnStart() override { return TRUE; }

    // The start of the phone link (Start is the driver's control code):
    // OnStart, InitializeConnectivity; when that succeeded,
    // RestorePhoneDrives and RegisterDeviceNotify. The result of
    // InitializeConnectivity.
    BOOL StartPhones();
    // Loads the module and initialises the device, file-system and common
    // APIs in that order, then opens the device manager. When an API fails,
    // it and those before it are terminated again, the last first, and the
    // failure is logged and shown. FALSE on any failure.
    BOOL InitializeConnectivity();
    // An offline file system for each phone folder found on the drive.
    void RestorePhoneDrives();
    // Registers the notification sink, then lists the phones already
    // connected. FALSE when the registration failed (the listed phones are
    // served all the same).
    BOOL RegisterDeviceNotify();

    // A phone listed by the device manager.
    void DeviceConnected(const std::string& serial, const std::string& friendlyName);
    // A phone went away.
    void DeviceRemoved(const std::string& serial);
    // Tray and driver bookkeeping after a phone went offline.
    void PhoneDisconnected(IFileSystem* fileSystem);
    BOOL IsAnyPhoneOnline();

    // The file system of a serial, or null.
    CNokFileSystem* FindPhone(const std::string& serial);
    // Serial and file system of every phone in table order.
    std::vector<std::pair<std::string, CNokFileSystem*>> GetPhones();
    ConaApi& Api() { return api_; }
    DMHANDLE GetDeviceManagerHandle() const { return deviceManager_; }

private:
    struct Phone {
        std::unique_ptr<CFileSystemMap> map;
        std::unique_ptr<CNokFileSystem> fs;
    };

    // Makes the tree and file system of a phone and keeps them.
    CNokFileSystem* MakePhone(const std::string& name, const std::string& serial);
    // Destroys a phone MakePhone made that never entered the serial table.
    void DropPhone(CNokFileSystem* fs);
    // The table entry of serial: exact, else (for a serial too long for a
    // root record) the entry of the part the record kept, which is then
    // given the full serial. Under tableMutex_.
    CNokFileSystem* LookUpLocked(const std::string& serial);
    void SetTableEntry(const std::string& serial, CNokFileSystem* fs);
    void TerminateApis();

    NokDriverOptions options_;
    ConaApi api_;
    bool dmInit_ = false;
    bool fsInit_ = false;
    bool cfInit_ = false;
    DMHANDLE deviceManager_ = 0;
    std::unique_ptr<CMobileConnectedEventHandler> sink_;
    bool sinkRegistered_ = false;

    std::recursive_mutex connectMutex_;
    std::mutex tableMutex_; // leaf
    std::vector<std::pair<std::string, CNokFileSystem*>> table_;
    std::vector<Phone> phones_; // every phone made, owned; under tableMutex_
};

// The device-notification sink of the driver link.
class CMobileConnectedEventHandler : public IDMAPIDeviceNotify, public CAbstractObject {
public:
    CMobileConnectedEventHandler(CNokFileDeviceDriver* driver, DMHANDLE deviceManager);
    ~CMobileConnectedEventHandler() override = default;

    const char* GetClassName() const override { return "CMobileConnectedEventHandler"; }

    void OnDeviceListUpdated() override {}
    // Lists the phones when the low 16 bits of status say the phone is ready.
    void OnDeviceAdded(const char* serial, std::uint32_t status) override;
    void OnDeviceRemoved(const char* serial, std::uint32_t status) override;
    void OnDeviceUpdated(const char* serial, std::uint32_t status) override;

    // Lists the connected phones and hands each to AddPhone.
    void ListAllPhones();
    void AddPhone(const ConaDevice& device);

private:
    CNokFileDeviceDriver* driver_;
    DMHANDLE deviceManager_;
};

} // namespace kestrune
