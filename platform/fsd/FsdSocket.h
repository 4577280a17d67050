#pragma once
// Packet helpers for the SOCK_SEQPACKET control socket.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {

// How long a connect waits for room in the listener's queue unless told.
constexpr int FSD_CONNECT_TIMEOUT_MS = 5000;

// Connects to the socket at path; the descriptor, or -1 with errno set.
// A listener whose queue of new connections is full (a daemon that stopped
// accepting) is waited for at most timeoutMs, then ETIMEDOUT. Sends on the
// descriptor give up after the same time (EAGAIN).
int FsdConnect(const std::string& path, int timeoutMs = FSD_CONNECT_TIMEOUT_MS);

// Sends one packet; false (errno set) when it could not be sent whole.
bool FsdSendPacket(int fd, const std::vector<std::uint8_t>& packet);
// Sends two packets in this order with one call where the socket takes
// both at once. How many were sent whole (0, 1 or 2; errno set below 2).
int FsdSendPackets(int fd, const std::vector<std::uint8_t>& first,
                   const std::vector<std::uint8_t>& second);

enum class FsdReceiveResult { Received, TimedOut, Closed };

// Waits up to timeoutMs (-1: no limit) for one packet. wakeFd, when not -1,
// is watched too and ends the wait early (TimedOut) when readable.
FsdReceiveResult FsdReceivePacket(int fd, std::vector<std::uint8_t>& packet, int timeoutMs,
                                  int wakeFd = -1);

} // namespace kestrune
