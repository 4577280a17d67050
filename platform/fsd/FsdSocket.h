#pragma once
// Packet helpers for the SOCK_SEQPACKET control socket.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// Connects to the socket at path; the descriptor, or -1 with errno set.
int FsdConnect(const std::string& path);

// Sends one packet; false (errno set) when it could not be sent whole.
bool FsdSendPacket(int fd, const std::vector<std::uint8_t>& packet);

enum class FsdReceiveResult { Received, TimedOut, Closed };

// Waits up to timeoutMs (-1: no limit) for one packet. wakeFd, when not -1,
// is watched too and ends the wait early (TimedOut) when readable.
FsdReceiveResult FsdReceivePacket(int fd, std::vector<std::uint8_t>& packet, int timeoutMs,
                                  int wakeFd = -1);

} // namespace kestrune
