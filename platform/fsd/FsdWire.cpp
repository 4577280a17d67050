/*
 * Serialises the two message kinds of the control socket as little-endian u32 header fields
 * followed by the raw payload, and decodes them back. Decoding checks only that the header is
 * complete and takes every remaining byte as payload. Also builds the socket's path in the runtime
 * folder.
 */
#include "platform/fsd/FsdWire.h"

#include "platform/paths/Locations.h"

#include <cstring>

namespace kestrune {

namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // The least significant byte goes first, so 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

std::vector<std::uint8_t> EncodeFsdClientMessage(const FsdClientMessage& message) {
    std::vector<std::uint8_t> out;
    // The reserve covers the header and the payload, so the vector grows at most once.
    out.reserve(FSD_CLIENT_HEADER_SIZE + message.Payload.size());
    PutU32(out, message.Code);
    PutU32(out, message.OutLength);
    out.insert(out.end(), message.Payload.begin(), message.Payload.end());
    return out;
}

std::vector<std::uint8_t> EncodeFsdDaemonMessage(const FsdDaemonMessage& message) {
    std::vector<std::uint8_t> out;
    out.reserve(FSD_DAEMON_HEADER_SIZE + message.Payload.size());
    PutU32(out, message.Code);
    PutU32(out, message.Ok);
    PutU32(out, message.Win32Error);
    out.insert(out.end(), message.Payload.begin(), message.Payload.end());
    return out;
}

bool DecodeFsdClientMessage(const std::uint8_t* data, std::size_t size, FsdClientMessage& message) {
    if (data == nullptr || size < FSD_CLIENT_HEADER_SIZE) {
        return false;
    }
    message.Code = GetU32(data);
    message.OutLength = GetU32(data + 4);
    // Everything after the header is payload, which may be empty.
    message.Payload.assign(data + FSD_CLIENT_HEADER_SIZE, data + size);
    return true;
}

bool DecodeFsdDaemonMessage(const std::uint8_t* data, std::size_t size, FsdDaemonMessage& message) {
    if (data == nullptr || size < FSD_DAEMON_HEADER_SIZE) {
        return false;
    }
    message.Code = GetU32(data);
    message.Ok = GetU32(data + 4);
    message.Win32Error = GetU32(data + 8);
    // Ok and Win32Error are taken as sent; judging them is left to the caller.
    message.Payload.assign(data + FSD_DAEMON_HEADER_SIZE, data + size);
    return true;
}

std::string FsdControlSocketPath() {
    return paths::RuntimeDir() + "/" + FSD_CONTROL_NAME;
}

} // namespace kestrune
