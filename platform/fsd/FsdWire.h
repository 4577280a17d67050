#pragma once
// Wire format of the kestrunefsd control socket.
//
// The control device is a SOCK_SEQPACKET socket named "kestrunefsdcontrol" in
// the runtime folder (KESTRUNE_ROOT/run, else $XDG_RUNTIME_DIR/kestrune). The
// folder has mode 0700 and the daemon serves only peers of its own user
// (SO_PEERCRED). One packet is one message; every number is a little-endian
// u32.
//
//   client -> daemon:  code, outLength, payload
//       payload is the input buffer of the control code; outLength is the
//       output length the caller passed (for ADD_ROOT_FOLDER the name's length
//       in UTF-16 characters, for SET_ENCODING the name's length in bytes).
//   daemon -> client:  code, ok (1 or 0), win32Error, payload
//       payload is the output buffer; win32Error is 0 when ok is 1.
//
// Codes and their payloads:
//   GET_REQUEST       in: the 56-byte FsdRequest (ignored). Answered only once
//                     the daemon has an operation for the service: out is the
//                     56-byte FsdRequest followed by the path as NUL-terminated
//                     UTF-16LE (Data non-zero, DataLength = the path's bytes
//                     with its NUL). A GET sent while an earlier request is still
//                     unanswered fails that request with EIO.
//   COMPLETE_REQUEST  in: the 56-byte reply. ok 0 when its RequestId is not the
//                     request handed out last. The reply to a FolderQuery
//                     says in ListingStandsMs how long the service's listing
//                     of the folder stands (the daemon then answers a name
//                     missing there alone until then). When the daemon had
//                     given up on the request (see GAVE_UP), ok is 1 and
//                     win32Error ERROR_OPERATION_ABORTED: its caller was
//                     told it failed.
//   GAVE_UP           daemon -> service, unasked, on the request channel:
//                     out is the RequestId (u32) of a request handed out
//                     that the daemon gave up on. Never answered.
//   START, STOP, PAUSE, PROBE   no payload either way.
//   ADD_ROOT_FOLDER   in: UTF-16LE "\" + name + NUL (the 260-character buffer
//                     or less); outLength = characters without the NUL.
//   SET_ENCODING      in: the encoding name, 32 bytes zero-filled;
//                     outLength = its length in bytes without the NUL.
// The first connection that sends GET_REQUEST is the request channel; the
// daemon accepts one at a time. When it closes, the daemon acts as on STOP and
// lets every operation waiting for the service run locally.
#include "platform/fsd/FsdRequest.h"
#include "platform/win/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

constexpr std::size_t FSD_CLIENT_HEADER_SIZE = 8;
constexpr std::size_t FSD_DAEMON_HEADER_SIZE = 12;
// Largest packet either side sends or accepts.
constexpr std::size_t FSD_MAX_PACKET_SIZE = FSD_DAEMON_HEADER_SIZE + FSD_REQUEST_BUFFER_SIZE;

struct FsdClientMessage {
    DWORD Code = 0;
    DWORD OutLength = 0;
    std::vector<std::uint8_t> Payload;
};

struct FsdDaemonMessage {
    DWORD Code = 0;
    DWORD Ok = 0;
    DWORD Win32Error = 0;
    std::vector<std::uint8_t> Payload;
};

std::vector<std::uint8_t> EncodeFsdClientMessage(const FsdClientMessage& message);
std::vector<std::uint8_t> EncodeFsdDaemonMessage(const FsdDaemonMessage& message);
// False when the packet is shorter than its header.
bool DecodeFsdClientMessage(const std::uint8_t* data, std::size_t size, FsdClientMessage& message);
bool DecodeFsdDaemonMessage(const std::uint8_t* data, std::size_t size, FsdDaemonMessage& message);

// The control socket's path in the runtime folder.
std::string FsdControlSocketPath();

} // namespace kestrune
