/*
 * Serves a single phone given by its serial. Create builds the driver and runs Connect, which
 * loads the connectivity module and starts its three APIs. Connect then builds the file-system map
 * and the phone file system and registers them in the engine's tables. The destructor takes the
 * engine lock and unregisters both before destroying them, then terminates the APIs only if all
 * three had started.
 */
#include "kestrune/app/engine/SinglePhoneDriver.h"

#include <algorithm>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"

namespace kestrune::engine {

std::unique_ptr<SinglePhoneDriver> SinglePhoneDriver::Create(IConnectionDisplay* display,
                                                             char letter,
                                                             const SinglePhoneOptions& options,
                                                             std::string* error) {
    auto driver = std::make_unique<SinglePhoneDriver>(display, letter);
    // On failure the partly connected driver is destroyed here, and its destructor undoes whatever
    // steps Connect got through.
    if (!driver->Connect(options, error)) {
        return nullptr;
    }
    return driver;
}

SinglePhoneDriver::SinglePhoneDriver(IConnectionDisplay* display, char letter)
    : CFileDeviceDriver(display, letter) {}

SinglePhoneDriver::~SinglePhoneDriver() {
    if (fs_) {
        // The engine's tables hold plain pointers to what dies here.
        CEngineState& engine = GetEngineState();
        const EngineLock held = engine.LockEngine();
        auto& roots = engine.GetRootFolderTable(held);
        // Removes every root-folder entry that points at this driver's map; erase returns the next
        // iterator, so the loop stays valid.
        for (auto it = roots.begin(); it != roots.end();) {
            it = it->second == map_.get() ? roots.erase(it) : std::next(it);
        }
        auto& list = engine.GetFileSystems(held);
        list.erase(std::remove(list.begin(), list.end(), fs_.get()), list.end());
    }
    fs_.reset();
    map_.reset();
    // Terminated in the reverse order of initialisation.
    if (apisUp_) {
        api_.CFAPI_Terminate(0);
        api_.FSAPI_Terminate(0);
        api_.DMAPI_Terminate(0);
    }
}

bool SinglePhoneDriver::Connect(const SinglePhoneOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (!IsDeviceOpen()) {
        return fail("kestrunefsd is not running");
    }
    const std::string module =
        options.module.empty() ? ConaApi::DefaultModulePath() : options.module;
    if (!api_.Load(module, error)) {
        return false;
    }
    // apisUp_ is set only once all three APIs have started.
    if (api_.DMAPI_Initialize(CONA_DMAPI_VERSION, 0) != 0 ||
        api_.FSAPI_Initialize(CONA_FSAPI_VERSION, 0) != 0 ||
        api_.CFAPI_Initialize(CONA_CFAPI_VERSION, 0) != 0) {
        return fail("the connectivity module did not start");
    }
    apisUp_ = true;
    // Headless: the phone's folder is not opened for a user.
    SetFileManagerOpener([](const std::string&, const char*) {});
    // The map is named after the serial in braces, for example "{ABC123}".
    map_ = std::make_unique<CFileSystemMap>("{" + options.serial + "}", this);
    fs_ = std::make_unique<CNokFileSystem>(map_.get(), options.name, 0, options.serial, &api_);
    map_->SetFileSystem(fs_.get());
    {
        const EngineLock held = GetEngineState().LockEngine();
        // Registered before AddFileSystem, so if AddFileSystem fails the entry is still there for
        // the destructor to remove.
        GetFileSystems(held).push_back(fs_.get());
    }
    SyncRecord root;
    root.Kind = SyncRecordKind::RootFolder;
    root.SetPhoneSerial(options.serial);
    if (!AddFileSystem(*this, fs_.get(), &root, FALSE, TRUE)) {
        return fail("cannot make the phone's folder");
    }
    // A phone that is not connected fails only after its folder has been made, and the destructor
    // removes it again.
    fs_->SetOffline(FALSE);
    if (!fs_->IsConnected()) {
        return fail("the phone " + options.serial + " is not connected");
    }
    return true;
}

} // namespace kestrune::engine
