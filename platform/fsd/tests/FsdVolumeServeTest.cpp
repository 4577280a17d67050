// The filter serving a volume in this process, as the driver service does:
// once the volume has ended nothing of its backing folder is held open, or
// the virtual disk could never let the volume under it go. Needs /dev/fuse.
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdVolume.h"
#include "platform/paths/RealPath.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune;
using namespace kestrune::fsd;

namespace {

// What descriptors of this process refer to folder or something in it.
std::vector<std::string> HeldIn(const std::string& folder) {
    std::vector<std::string> held;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && (target == folder || target.rfind(folder + "/", 0) == 0)) {
            held.push_back(target);
        }
    }
    return held;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file and a folder still open through the mount when the mount goes
// away (forced: the connection ends at once, as when the release of a file
// just closed has not been read yet): the kernel never releases them, so
// the filter lets go of their backing files itself once its loop ended.
// What was written stays.
TEST(FsdVolumeServe, NothingOfTheBackingFolderIsHeldOnceTheVolumeEnded) {
    const std::string dir = paths::testing::MakeTempDir("fsdv-");
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir + "/backing/folder");
    std::filesystem::create_directories(dir + "/mount");
    const std::string backing = paths::RealPath(dir + "/backing").value_or("");
    const std::string mount = paths::RealPath(dir + "/mount").value_or("");
    {
        FsdBroker broker;
        FsdVolume volume(broker);
        ASSERT_EQ(volume.Mount(backing, mount), ERROR_SUCCESS);
        const int file = ::open((mount + "/open.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "kept", 4), 4);
        DIR* folder = ::opendir((mount + "/folder").c_str());
        ASSERT_NE(folder, nullptr);
        ASSERT_NE(::readdir(folder), nullptr);
        const std::vector<std::string> held = HeldIn(backing);
        EXPECT_NE(std::find(held.begin(), held.end(), backing + "/open.txt"), held.end());
        EXPECT_NE(std::find(held.begin(), held.end(), backing + "/folder"), held.end());

        ASSERT_EQ(::umount2(mount.c_str(), MNT_FORCE | MNT_DETACH), 0) << std::strerror(errno);
        for (int i = 0; i < 1000 && volume.Active(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the loop sees it
        }
        ASSERT_FALSE(volume.Active());
        EXPECT_EQ(HeldIn(backing), std::vector<std::string>{});
        ::close(file); // the connection is gone: answered at once
        ::closedir(folder);
    }
    EXPECT_EQ(ReadFile(backing + "/open.txt"), "kept");
    std::filesystem::remove_all(dir);
}

} // namespace
