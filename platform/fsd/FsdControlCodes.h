#pragma once
// Control codes of the kestrunefsd control device, with their Windows values.
// All but SET_ENCODING carry the device type 0xB370; the function numbers run
// from 0xC78 upward.
#include "platform/win/WinTypes.h"

namespace kestrune {

constexpr DWORD IOCTL_FSD_GET_REQUEST = 0xB37071E0;      // request thread, overlapped
constexpr DWORD IOCTL_FSD_COMPLETE_REQUEST = 0xB370B1E4; // request thread, overlapped
constexpr DWORD IOCTL_FSD_START = 0xB370B1EF;
constexpr DWORD IOCTL_FSD_STOP = 0xB370B1F3;
constexpr DWORD IOCTL_FSD_ADD_ROOT_FOLDER = 0xB370B1F7;
constexpr DWORD IOCTL_FSD_PROBE = 0xB37071FB;
constexpr DWORD IOCTL_FSD_PAUSE = 0xB370B1FF;
constexpr DWORD IOCTL_FSD_SET_ENCODING = 0x00223200; // sent to the mounted volume
// From the virtual-disk driver: a new volume to filter. In: the backing folder
// and the mount point, each an absolute UTF-8 path ended by NUL; then, for a
// volume that holds fewer file times than the system, FSD_MOUNT_TIMES_FIELD
// and the range (FsdTimeRange.h, "times=-2147483648:2147483647") ended by NUL.
constexpr DWORD IOCTL_FSD_MOUNT_VOLUME = 0xB370B203;
inline constexpr const char* FSD_MOUNT_TIMES_FIELD = "times=";
// From the service, every few seconds while it runs: it is alive, also while
// it is busy with a long transfer. No payload either way.
constexpr DWORD IOCTL_FSD_HEARTBEAT = 0xB370B207;
// From the driver to the service, unasked, on the request channel: the
// driver gave up on a request it handed out (the service's silence passed
// the bound, or the user's call was interrupted), so its caller was told it
// failed. Payload: the request's RequestId (u32). The service drops the
// request if it has not begun it.
constexpr DWORD IOCTL_FSD_GAVE_UP = 0xB370B20B;

// Buffer sizes fixed by the protocol.
constexpr DWORD FSD_DATA_AREA_SIZE = 65536;         // path area behind a request
constexpr DWORD FSD_ROOT_FOLDER_BUFFER_CHARS = 260; // "\" + name + NUL
constexpr DWORD FSD_ENCODING_BUFFER_SIZE = 32;      // name + NUL, ANSI bytes

// Name of the control device (a socket in the runtime folder).
inline constexpr const char* FSD_CONTROL_NAME = "kestrunefsdcontrol";

} // namespace kestrune
