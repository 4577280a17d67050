/*
 * Test fixture around the loaded simulator module. SetUp loads it and initialises its three APIs;
 * TearDown can check that nothing is still held, then terminates and unloads. The helpers write
 * phone configurations, files and fault rules straight to the host, and drive the API to open a
 * file system and list a folder.
 */
#include "platform/conapi/testing/SimFixture.h"

#include "platform/conapi/testing/SimCounters.h"
#include "platform/paths/Locations.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::testing {

void SimTest::SetUp() {
    paths::EnsureDir(PcDir());
    std::string error;
    // An ASSERT failure ends SetUp at once, so the initialisations after a failed load are
    // skipped.
    ASSERT_TRUE(api_.Load(ConaApi::DefaultModulePath(), &error)) << error;
    ASSERT_EQ(api_.FSAPI_Initialize(CONA_FSAPI_VERSION, 0), 0u);
    ASSERT_EQ(api_.DMAPI_Initialize(CONA_DMAPI_VERSION, 0), 0u);
    ASSERT_EQ(api_.CFAPI_Initialize(CONA_CFAPI_VERSION, 0), 0u);
}

void SimTest::TearDown() {
    // Counters are checked while the APIs are still initialised, before the Terminate calls.
    if (checkCounters_ && api_.IsLoaded())
        ExpectNothingHeld();
    api_.CFAPI_Terminate(0);
    api_.DMAPI_Terminate(0);
    api_.FSAPI_Terminate(0);
    api_.Unload();
}

void SimTest::MakePhone(const std::string& serial, const std::string& name, std::uint64_t capacity,
                        bool attached) {
    conasim::DeviceConfig c;
    c.serial = serial;
    c.friendlyName = name;
    c.model = "Test model";
    // Both drives get the same capacity; without attached the phone is known but detached.
    c.drives = {{"C:", "Phone memory", capacity, "C"}, {"E:", "Memory card", capacity, "E"}};
    std::string error;
    ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
    if (attached) {
        ASSERT_TRUE(conasim::SetAttached(serial, true));
    }
}

std::string SimTest::DriveDir(const std::string& serial, const std::string& drive) const {
    return root_.path() + "/data/phones/" + serial + "/" + drive;
}

void SimTest::PutFile(const std::string& path, const std::string& content) {
    // Parent folders are made first; trunc replaces any earlier content.
    paths::EnsureDir(path.substr(0, path.find_last_of('/')), 0755);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.flush()) << path;
}

std::string SimTest::ReadHostFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SimTest::Exists(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void SimTest::SetFaults(const std::string& serial, const std::string& text) {
    // An empty serial writes the global faults file, which is checked alongside each phone's own.
    PutFile(serial.empty() ? conasim::GlobalFaultsPath() : conasim::PhoneFaultsPath(serial), text);
}

FSHANDLE SimTest::OpenFs(const std::string& serial) {
    std::uint32_t media = CONA_MEDIA_DEFAULT, device = 0;
    FSHANDLE fs = 0;
    // On failure the test is marked failed and 0 is returned as the handle.
    EXPECT_EQ(api_.CONAOpenFS(serial, &media, &fs, &device), 0u);
    return fs;
}

ConaSimCounters SimTest::Counters() {
    return conasim::testing::ReadSimCounters(api_);
}

void SimTest::ExpectNothingHeld() {
    conasim::testing::ExpectSimHoldsNothing(api_);
}

std::vector<std::string> SimTest::ListNames(FSHANDLE fs, const std::string& folder,
                                            std::uint32_t* endCode) {
    std::vector<std::string> names;
    FINDHANDLE find = 0;
    const std::uint32_t begin = api_.CONAFindBegin(fs, 0, &find, folder);
    if (begin != 0) {
        if (endCode)
            *endCode = begin;
        return names;
    }
    std::uint32_t r = 0;
    ConaFolderInfo folderInfo;
    // Folders are listed before files, with a trailing backslash to tell them apart in names.
    while ((r = api_.CONAFindNextFolder(find, &folderInfo)) == 0) {
        names.push_back(std::string(folderInfo.name) + "\\");
        EXPECT_EQ(api_.CONAFreeFolderInfoStructure(&folderInfo), 0u);
    }
    std::uint32_t end = r;
    ConaFileInfo fileInfo;
    while ((r = api_.CONAFindNextFile(find, &fileInfo)) == 0) {
        names.push_back(fileInfo.name);
        EXPECT_EQ(api_.CONAFreeFileInfoStructure(&fileInfo), 0u);
    }
    // endCode keeps the folder pass's error unless that pass ended normally; then it is the file
    // pass's end code, e.g. folders ending ECONA_ALL_LISTED and files failing with some other code
    // give that code.
    if (end == ECONA_ALL_LISTED)
        end = r;
    EXPECT_EQ(api_.CONAFindEnd(find), 0u);
    if (endCode)
        *endCode = end;
    return names;
}

} // namespace kestrune::testing
