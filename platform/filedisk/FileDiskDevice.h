#pragma once
// The control device of the virtual-disk driver as its callers see it: opened
// for a few requests and closed again. Opening goes through a replaceable
// opener, so tests can put an in-process fake in place of the daemon.
#include "platform/win/WinTypes.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrune {

class IFileDiskDevice {
public:
    virtual ~IFileDiskDevice() = default;

    // Sends one control code with its input buffer and waits for the answer.
    // FALSE with the last error (SetLastError) set to the driver's Win32
    // error, or ERROR_BROKEN_PIPE / ERROR_TIMEOUT when it does not answer.
    virtual BOOL DeviceIoControl(DWORD code, const void* input, std::size_t inputSize) = 0;
};

using FileDiskOpener = std::function<std::unique_ptr<IFileDiskDevice>()>;

// Opens "\\.\kestrunefd0": null with the last error set (ERROR_FILE_NOT_FOUND
// when no daemon answers) when it cannot be opened.
std::unique_ptr<IFileDiskDevice> OpenFileDiskDevice();

// Replaces the opener of OpenFileDiskDevice; an empty one restores the
// socket of the running daemon.
void SetFileDiskOpener(FileDiskOpener opener);

// The device over the daemon's socket at path. Requests wait up to
// timeoutMs for the answer (attaching an image starts a process).
std::unique_ptr<IFileDiskDevice> OpenFileDiskSocket(const std::string& path, int timeoutMs = 60000);

} // namespace kestrune
