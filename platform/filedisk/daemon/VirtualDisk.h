#pragma once
// Virtual disk 0 of kestrunefd: the attached image, its fuse2fs process at
// the backing mount, and the kestrunefsd filter that makes it a drive. Runs
// on the daemon's one thread.
#include "platform/win/WinTypes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrune::filedisk {

struct VirtualDiskPrograms {
    std::string Fuse2fs = "/usr/bin/fuse2fs";
    std::string Kestrunefsd; // kestrunefsd beside the daemon
    std::chrono::milliseconds StartTimeout{20000};
    std::chrono::milliseconds EndTimeout{60000};
};

class VirtualDisk {
public:
    explicit VirtualDisk(VirtualDiskPrograms programs);
    ~VirtualDisk();
    VirtualDisk(const VirtualDisk&) = delete;
    VirtualDisk& operator=(const VirtualDisk&) = delete;

    // One control request; ERROR_SUCCESS or the Win32 error of the answer.
    DWORD Control(DWORD code, const std::uint8_t* input, std::size_t size);

    // Removes the drive and detaches the image whatever is open on them
    // (the daemon is ending).
    void Shutdown();

private:
    DWORD OpenFile(const std::uint8_t* input, std::size_t size);
    DWORD CloseFile(bool force);
    DWORD Mount(const std::uint8_t* input, std::size_t size);
    DWORD Unmount(const std::uint8_t* input, std::size_t size);
    DWORD RemoveFilter(bool force);
    DWORD SetLabel(const std::uint8_t* input, std::size_t size);
    // Notices children that ended on their own.
    void Reap();
    void Log(const std::string& text) const;

    VirtualDiskPrograms programs_;
    std::string image_; // POSIX path of the attached image, empty when none
    int lockFd_ = -1;   // holds the flock of the attached image
    pid_t fuse2fs_ = -1;
    pid_t filter_ = -1; // kestrunefsd: -1 none, 0 the running service, else our own child
    char letter_ = 0;   // the drive letter while mounted
    std::optional<std::string> label_;
};

} // namespace kestrune::filedisk
