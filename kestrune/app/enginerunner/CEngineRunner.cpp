/*
 * Builds a headless drive engine in a fixed order: the connectivity module and its three APIs, the
 * drive letter's DOS device, the driver link, then a file-system map and phone file system that
 * refer to each other, and finally the phone's root folder. Start returns false at the first step
 * that fails. The destructor undoes whatever was reached, shutting the driver down before
 * destroying the objects that hold its pointer, and terminates the APIs only if all three came up.
 * Run blocks in the driver's request loop until Stop clears its running flag.
 */
#include "kestrune/app/enginerunner/CEngineRunner.h"

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/paths/DosDevices.h"

namespace kestrune {

namespace {

class RunnerDriver : public CFileDeviceDriver {
public:
    explicit RunnerDriver(char letter) : CFileDeviceDriver(nullptr, letter) {}
    // The start hook does nothing and reports success.
    BOOL OnStart() override { return TRUE; }
};

} // namespace

CEngineRunner::CEngineRunner() = default;

// The file system holds the map and the map holds the driver as raw pointers, so they are reset in
// that order, each before the object it points to.
CEngineRunner::~CEngineRunner() {
    if (driver_) {
        driver_->Shutdown();
        CloseDriverDevice(driver_.get());
    }
    fs_.reset();
    map_.reset();
    driver_.reset();
    if (apisUp_) {
        api_.CFAPI_Terminate(0);
        api_.FSAPI_Terminate(0);
        api_.DMAPI_Terminate(0);
    }
}

bool CEngineRunner::Start(const Options& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    const std::string module =
        options.module.empty() ? ConaApi::DefaultModulePath() : options.module;
    if (!api_.Load(module, error)) {
        return false;
    }
    // The APIs start in this order, and apisUp_ is set only once all three return zero.
    if (api_.DMAPI_Initialize(CONA_DMAPI_VERSION, 0) != 0 ||
        api_.FSAPI_Initialize(CONA_FSAPI_VERSION, 0) != 0 ||
        api_.CFAPI_Initialize(CONA_CFAPI_VERSION, 0) != 0) {
        return fail("the connectivity module did not start");
    }
    apisUp_ = true;
    // For example, letter 'X' gives the device name "X:".
    const std::string letter = std::string(1, options.letter) + ":";
    if (!paths::DefineDosDevice(0, letter, options.backing)) {
        return fail("cannot define " + letter);
    }
    // Headless: the phone's folder is not opened for a user.
    SetFileManagerOpener([](const std::string&, const char*) {});
    driver_ = std::make_unique<RunnerDriver>(options.letter);
    if (!driver_->IsDeviceOpen()) {
        return fail("kestrunefsd is not running");
    }
    // The map is keyed by the serial in braces, so serial "E2E1" gives "{E2E1}".
    map_ = std::make_unique<CFileSystemMap>("{" + options.serial + "}", driver_.get());
    fs_ = std::make_unique<CNokFileSystem>(map_.get(), options.name, 0, options.serial, &api_);
    // The map and the file system each point at the other, so the back link is set once both
    // exist.
    map_->SetFileSystem(fs_.get());
    SyncRecord root;
    root.Kind = SyncRecordKind::RootFolder;
    root.SetPhoneSerial(options.serial);
    if (!AddFileSystem(*driver_, fs_.get(), &root, FALSE, TRUE)) {
        return fail("cannot make the phone's folder");
    }
    fs_->SetOffline(FALSE);
    if (!fs_->IsConnected()) {
        return fail("the phone " + options.serial + " is not connected");
    }
    return true;
}

void CEngineRunner::Run() {
    driver_->RequestLoop();
}

void CEngineRunner::Stop() {
    if (driver_) {
        driver_->SetRunning(FALSE);
    }
}

} // namespace kestrune
