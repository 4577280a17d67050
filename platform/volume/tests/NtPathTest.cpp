#include "platform/volume/NtPath.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::volume;

TEST(NtPath, MapsNamesToHostPaths) {
    struct Case {
        const char* name;
        NTSTATUS status;
        const char* path;
    };
    const Case cases[] = {
        {"\\??\\C:\\data\\drive.img", STATUS_SUCCESS, "/data/drive.img"},
        {"\\DosDevices\\C:\\data\\drive.img", STATUS_SUCCESS, "/data/drive.img"},
        {"\\dosdevices\\c:\\data\\drive.img", STATUS_SUCCESS, "/data/drive.img"},
        {"\\GLOBAL??\\C:\\data\\drive.img", STATUS_SUCCESS, "/data/drive.img"},
        {"\\??\\/srv/images/drive.img", STATUS_SUCCESS, "/srv/images/drive.img"},
        {"\\??\\Q:\\drive.img", STATUS_OBJECT_PATH_NOT_FOUND, ""}, // no such letter
        {"\\Device\\HarddiskVolume1\\drive.img", STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {"drive.img", STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {"\\??\\drive.img", STATUS_OBJECT_PATH_NOT_FOUND, ""},
        {"\\??\\C:\\data\\..\\..\\etc\\drive.img", STATUS_OBJECT_NAME_INVALID, ""},
        {"\\??\\", STATUS_OBJECT_NAME_INVALID, ""},
        {"", STATUS_OBJECT_NAME_INVALID, ""},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(NtNameToPosixPath(c.name, path), c.status) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
    std::string path;
    // The length-10 constructor keeps the embedded NUL that a C string would cut off, so the NUL
    // inside the name reaches the check.
    EXPECT_EQ(NtNameToPosixPath(std::string("\\??\\C:\\a\0b", 10), path),
              STATUS_OBJECT_NAME_INVALID);
}
