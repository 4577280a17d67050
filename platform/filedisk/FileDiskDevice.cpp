#include "platform/filedisk/FileDiskDevice.h"

#include "platform/filedisk/FileDiskControl.h"
#include "platform/fsd/FsdSocket.h"
#include "platform/fsd/FsdWire.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace kestrune {

namespace {

// Sends each request over a connected control socket as one client packet and waits for one daemon
// packet, which it turns into a Win32 result. It owns the descriptor and closes it on destruction.
class SocketDevice final : public IFileDiskDevice {
public:
    SocketDevice(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
    ~SocketDevice() override { ::close(fd_); }

    // Always sets the last error, to ERROR_SUCCESS on success, so callers can read it on either
    // path.
    BOOL DeviceIoControl(DWORD code, const void* input, std::size_t inputSize) override {
        FsdClientMessage m;
        m.Code = code;
        if (input != nullptr && inputSize > 0) {
            const auto* p = static_cast<const std::uint8_t*>(input);
            m.Payload.assign(p, p + inputSize);
        }
        if (!FsdSendPacket(fd_, EncodeFsdClientMessage(m))) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        std::vector<std::uint8_t> packet;
        switch (FsdReceivePacket(fd_, packet, timeoutMs_)) {
        case FsdReceiveResult::TimedOut:
            SetLastError(ERROR_TIMEOUT);
            return FALSE;
        case FsdReceiveResult::Closed:
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        case FsdReceiveResult::Received:
            break;
        }
        FsdDaemonMessage answer;
        // An answer that does not decode, or that carries a different code, is treated as bad data
        // and not as the daemon's reply.
        if (!DecodeFsdDaemonMessage(packet.data(), packet.size(), answer) || answer.Code != code) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        if (answer.Ok == 0) {
            // A refusal without an error code still reports a failure, as ERROR_GEN_FAILURE.
            SetLastError(answer.Win32Error != 0 ? answer.Win32Error : ERROR_GEN_FAILURE);
            return FALSE;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

private:
    int fd_;
    int timeoutMs_;
};

// The function-local static serializes access to the replaceable opener between SetFileDiskOpener
// and OpenFileDiskDevice.
std::mutex& OpenerMutex() {
    static std::mutex m;
    return m;
}

FileDiskOpener& Opener() {
    static FileDiskOpener opener;
    return opener;
}

} // namespace

std::unique_ptr<IFileDiskDevice> OpenFileDiskSocket(const std::string& path, int timeoutMs) {
    const int fd = FsdConnect(path, timeoutMs);
    if (fd < 0) {
        // errno is saved at once, before any other call can change it.
        const int e = errno;
        // A missing socket file and a socket with no listener both mean that no daemon is running.
        SetLastError(e == ENOENT || e == ECONNREFUSED ? ERROR_FILE_NOT_FOUND
                                                      : Win32ErrorFromErrno(e));
        return nullptr;
    }
    return std::make_unique<SocketDevice>(fd, timeoutMs);
}

std::unique_ptr<IFileDiskDevice> OpenFileDiskDevice() {
    FileDiskOpener opener;
    {
        std::lock_guard<std::mutex> lock(OpenerMutex());
        opener = Opener();
    }
    if (opener) {
        auto device = opener();
        // An opener that returns null without setting an error would leave callers with
        // ERROR_SUCCESS, so ERROR_FILE_NOT_FOUND is supplied.
        if (device == nullptr && GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_FILE_NOT_FOUND);
        return device;
    }
    return OpenFileDiskSocket(FileDiskControlPath());
}

void SetFileDiskOpener(FileDiskOpener opener) {
    std::lock_guard<std::mutex> lock(OpenerMutex());
    Opener() = std::move(opener);
}

} // namespace kestrune
