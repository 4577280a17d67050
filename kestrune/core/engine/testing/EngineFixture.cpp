/*
 * Implements the engine used by the tests and its fixture. TestDriver records refreshes and drive
 * syncs under a mutex, and can rebuild a folder's map from the fake phone. EngineFixture maps X:
 * to a temporary folder, captures file-manager opens, and rebuilds the driver over a fresh fake
 * control device. Request fills a request record and serves it through the same dispatch the
 * request loop uses.
 */
#include "kestrune/core/engine/testing/EngineFixture.h"

#include "kestrune/core/dispatch/DispatchIrj.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "platform/paths/DosDevices.h"
#include "platform/win/Utf.h"

namespace kestrune::testing {

TestDriver::TestDriver(char letter, Services services, IConnectionDisplay* display)
    : CFileDeviceDriver(display, letter, std::move(services)) {}

std::vector<std::string> TestDriver::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void TestDriver::ClearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void TestDriver::RefreshFolder(CFileSystemMap* map, const std::string& path,
                               const std::string& drivePath, BOOL recurse, CProgressDialog*) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back("refresh " + path + " " + drivePath + " " + (recurse ? "1" : "0"));
    }
    // Unless ListOnRefresh(true) was called, and a map with a file system was given, only the
    // event is kept.
    if (!listOnRefresh_ || map == nullptr || map->GetFileSystem() == nullptr) {
        return;
    }
    // The engine lock covers the whole swap: the old map is removed, the phone's listing is
    // collected into a fresh map, and the fresh map is added.
    const EngineLock engine = GetEngineState().LockEngine();
    map->RemoveFolderMap(path);
    CFileObject* folder = map->GetFolderObject(path);
    auto fresh = std::make_unique<CFileObjectsMap>(map);
    fresh->SetPath(path);
    fresh->SetRemotePath(path);
    map->GetFileSystem()->CollectRemoteDirectory(folder, path, fresh.get(), TRUE);
    map->AddFolderMap(path, std::move(fresh));
}

void TestDriver::RunDriveSync(const std::string& title) {
    std::lock_guard lock(mutex_);
    events_.push_back("drivesync " + title);
}

FakePhone::FakePhone(const std::string& name, CFileDeviceDriver* driver)
    : map("{" + name + "}", driver), fs(name, &map) {
    map.SetFileSystem(&fs);
}

void EngineFixture::SetUp() {
    drive_ = root_.MakeDir("drive");
    ASSERT_TRUE(paths::DefineDosDevice(0, "X:", drive_));
    SetFileManagerOpener([this](const std::string& local, const char* verb) {
        std::lock_guard lock(openedMutex_);
        opened_.push_back(std::string(verb) + " " + local);
    });
    Restart();
}

void EngineFixture::TearDown() {
    // Phones are cleared first, while the driver their maps were given is still alive.
    phones_.clear();
    driver_.reset();
    SetFileManagerOpener({});
}

void EngineFixture::Restart() {
    // The old driver is destroyed before the new one is made, so two links over X: never coexist.
    driver_.reset();
    auto device = std::make_unique<FakeFsdDevice>();
    device_ = device.get();
    CFileDeviceDriver::Services services;
    services.Device = std::move(device);
    driver_ = std::make_unique<TestDriver>('X', std::move(services), display_);
    // The new device's traffic is counted from zero, and taking it once here discards whatever was
    // sent so far, so tests see only later codes.
    controlSeen_ = 0;
    TakeControlCodes();
}

FakePhone& EngineFixture::AddPhone(const std::string& name, bool attach) {
    phones_.push_back(std::make_unique<FakePhone>(name, driver_.get()));
    FakePhone& p = *phones_.back();
    if (attach) {
        EXPECT_EQ(AddFileSystem(*driver_, &p.fs, nullptr, TRUE, TRUE), TRUE);
    }
    return p;
}

bool EngineFixture::LocalExists(const std::string& rel) const {
    return std::filesystem::exists(drive_ + "/" + rel);
}

std::size_t EngineFixture::RootFolderCount() {
    const EngineLock held = driver_->GetEngineState().LockEngine();
    return driver_->GetEngineState().GetRootFolderTable(held).size();
}

std::vector<std::string> EngineFixture::TakeControlCodes() {
    return device_->TakeControlNames(controlSeen_);
}

std::vector<std::string> EngineFixture::TakeOpened() {
    std::lock_guard lock(openedMutex_);
    std::vector<std::string> out;
    out.swap(opened_);
    return out;
}

Request::Request(FsdRequestType type, std::string p, DWORD isDirectory, DWORD openExisting)
    : path(std::move(p)) {
    record.RequestType = static_cast<DWORD>(type);
    record.IsDirectory = isDirectory;
    record.OpenExisting = openExisting;
    record.Data = 1;
    // The length counts UTF-16 code units plus a terminator, at two bytes each: for "\P\yes", 6
    // units give 14.
    record.DataLength = static_cast<DWORD>((Utf16Length(path) + 1) * 2);
}

NTSTATUS Request::Send(CFileDeviceDriver& driver, FsdRequest* reply) const {
    // Calls DispatchDriverRequest directly, the same call the driver's DispatchIrj makes, without
    // going through the device.
    return DispatchDriverRequest(driver, record, path, reply);
}

} // namespace kestrune::testing
