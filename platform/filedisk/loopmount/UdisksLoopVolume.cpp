// The udisks2 way, as the desktop's own disk-image mounter goes: the image
// is handed to the service of the system bus as an open file (a loop device
// for a file the user may open), set to free itself once unmounted, and
// mounted where the service chooses. No call may prompt for a password: a
// service that wants one refuses, and the next way is tried.
#include "platform/filedisk/loopmount/LoopBackingFile.h"
#include "platform/filedisk/loopmount/LoopVolume.h"
#include "platform/paths/RealPath.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>
#include <unistd.h>

namespace kestrune::filedisk {

namespace {

using Kind = LoopAttachResult::Kind;
using Options = std::map<std::string, sdbus::Variant>;

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr auto kCallTimeout = std::chrono::seconds(25);
// How long the service may take to find the file system on a new device.
constexpr auto kProbeTimeout = std::chrono::seconds(15);

Options NoPrompt() {
    return {{"auth.no_user_interaction", sdbus::Variant(true)}};
}

std::string Text(const sdbus::Error& e) {
    return e.getName() + ": " + e.getMessage();
}

bool Named(const sdbus::Error& e, const char* suffix) {
    const std::string& name = e.getName();
    const std::string tail(suffix);
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The service is not there, not for this user, or asks for a password.
bool NotForUs(const sdbus::Error& e) {
    return e.getName().find(".NotAuthorized") != std::string::npos || Named(e, ".ServiceUnknown") ||
           Named(e, ".NameHasNoOwner") || Named(e, ".AccessDenied") || Named(e, ".UnknownMethod") ||
           Named(e, ".UnknownObject") || Named(e, ".UnknownInterface") ||
           e.getName().find("org.freedesktop.DBus.Error.Spawn") == 0;
}

bool TimedOut(const sdbus::Error& e) {
    return Named(e, ".NoReply") || Named(e, ".Timeout") || Named(e, ".TimedOut");
}

constexpr auto Outcome = LoopAttachResult::Not;

class UdisksLoopVolume : public ILoopVolume {
public:
    LoopAttachResult Attach(int imageFd, const std::string& image, const std::string&) override {
        imageFd_ = imageFd;
        image_ = paths::RealPath(image).value_or(image);
        try {
            bus_ = sdbus::createSystemBusConnection();
        } catch (const sdbus::Error& e) {
            return Outcome(Kind::Unavailable, 0, "no system bus: " + Text(e));
        }
        sdbus::ObjectPath object;
        try {
            auto manager = sdbus::createProxy(*bus_, kService, kManagerPath);
            manager->callMethod("LoopSetup")
                .onInterface(kManager)
                .withTimeout(kCallTimeout)
                .withArguments(sdbus::UnixFd(imageFd), NoPrompt())
                .storeResultsTo(object);
        } catch (const sdbus::Error& e) {
            return Outcome(Kind::Unavailable, 0, "udisks2 sets up no loop device: " + Text(e));
        }
        loop_ = sdbus::createProxy(*bus_, kService, object);
        try {
            Call(kLoop, "SetAutoclear", true, NoPrompt());
        } catch (const sdbus::Error&) {
            // Without it the loop device is still deleted at the detach.
        }
        device_ = DeviceName();
        // The service probes a new device before it offers its file system.
        const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
        while (!HasFilesystem()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                Release();
                return Outcome(Kind::Refused, 0, "udisks2 finds no file system on " + device_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string path;
        try {
            path = Mount();
        } catch (const sdbus::Error& e) {
            // The desktop may have mounted the new device by itself.
            if (Named(e, ".AlreadyMounted"))
                path = FirstMountPoint();
            if (path.empty()) {
                Release();
                const Kind kind = NotForUs(e)   ? Kind::Unavailable
                                  : TimedOut(e) ? Kind::Failed
                                                : Kind::Refused;
                return Outcome(kind, TimedOut(e) ? ETIMEDOUT : 0,
                               "udisks2 does not mount " + device_ + ": " + Text(e));
            }
        }
        mounted_ = true;
        return LoopAttachResult::Mount(device_, path);
    }

    int Unmount(bool lazy) override {
        if (!mounted_)
            return 0;
        Options options = NoPrompt();
        options["force"] = sdbus::Variant(lazy);
        try {
            Call(kFilesystem, "Unmount", options);
        } catch (const sdbus::Error& e) {
            if (Named(e, ".DeviceBusy"))
                return EBUSY;
            if (!Named(e, ".NotMounted") && !Named(e, ".UnknownObject") &&
                !Named(e, ".UnknownMethod"))
                return TimedOut(e) ? ETIMEDOUT : EIO;
        }
        mounted_ = false;
        return 0;
    }

    void Release() override {
        if (!loop_)
            return;
        try {
            Call(kLoop, "Delete", NoPrompt());
        } catch (const sdbus::Error&) {
            // Gone already (autoclear), or freed once its last user lets go.
        }
        loop_.reset();
        // The device is the service's; wait a bounded while until it is free.
        WaitUntilLoopFree(device_, image_, std::chrono::seconds(10));
        ::fdatasync(imageFd_);
    }

private:
    template <typename... Args>
    void Call(const char* interface, const char* method, const Args&... args) {
        loop_->callMethod(method)
            .onInterface(interface)
            .withTimeout(kCallTimeout)
            .withArguments(args...);
    }

    // Mounts with the records' user attributes asked for (the ext2 driver
    // proper leaves them off unless asked); a service that does not allow
    // the option mounts without it.
    std::string Mount() {
        std::string path;
        Options options = NoPrompt();
        options["options"] = sdbus::Variant(std::string("user_xattr"));
        try {
            loop_->callMethod("Mount")
                .onInterface(kFilesystem)
                .withTimeout(kCallTimeout)
                .withArguments(options)
                .storeResultsTo(path);
        } catch (const sdbus::Error& e) {
            if (!Named(e, ".OptionNotPermitted"))
                throw;
            loop_->callMethod("Mount")
                .onInterface(kFilesystem)
                .withTimeout(kCallTimeout)
                .withArguments(NoPrompt())
                .storeResultsTo(path);
        }
        return path;
    }

    sdbus::Variant Property(const char* interface, const char* name) {
        sdbus::Variant value;
        loop_->callMethod("Get")
            .onInterface(kProperties)
            .withTimeout(kCallTimeout)
            .withArguments(std::string(interface), std::string(name))
            .storeResultsTo(value);
        return value;
    }

    static std::string Bytes(const std::vector<std::uint8_t>& bytes) {
        std::string s(bytes.begin(), bytes.end());
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        return s;
    }

    std::string DeviceName() {
        try {
            return Bytes(Property(kBlock, "Device").get<std::vector<std::uint8_t>>());
        } catch (const sdbus::Error&) {
            return "the loop device";
        }
    }

    bool HasFilesystem() {
        try {
            Property(kFilesystem, "MountPoints");
            return true;
        } catch (const sdbus::Error&) {
            return false;
        }
    }

    std::string FirstMountPoint() {
        try {
            const auto points =
                Property(kFilesystem, "MountPoints").get<std::vector<std::vector<std::uint8_t>>>();
            return points.empty() ? std::string() : Bytes(points.front());
        } catch (const sdbus::Error&) {
            return {};
        }
    }

    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IProxy> loop_;
    int imageFd_ = -1;
    std::string image_;
    std::string device_;
    bool mounted_ = false;
};

} // namespace

std::unique_ptr<ILoopVolume> MakeUdisksLoopVolume() {
    return std::make_unique<UdisksLoopVolume>();
}

} // namespace kestrune::filedisk
