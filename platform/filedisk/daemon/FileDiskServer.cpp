/*
 * Connects the control socket to the virtual disk. Listen opens the socket under the name
 * kestrunefd. Run serves it until stopFd is readable: each packet is decoded into a client
 * message, its code and payload go to VirtualDisk::Control, and the returned Win32 error is
 * encoded into the daemon's answer.
 */
#include "platform/filedisk/daemon/FileDiskServer.h"

#include "platform/fsd/FsdWire.h"

#include <vector>

namespace kestrune::filedisk {

bool FileDiskServer::Listen(const std::string& path, std::string* error) {
    return socket_.Listen(path, "kestrunefd", error);
}

void FileDiskServer::Run(int stopFd) {
    socket_.Serve(stopFd,
                  [this](const LocalSocketServer::Peer&, const std::vector<std::uint8_t>& packet) {
                      LocalSocketServer::Reply reply;
                      FsdClientMessage m;
                      // A packet that does not decode gets no answer, and its connection is closed
                      // instead.
                      if (!DecodeFsdClientMessage(packet.data(), packet.size(), m)) {
                          reply.close = true;
                          return reply;
                      }
                      FsdDaemonMessage answer;
                      answer.Code = m.Code;
                      answer.Win32Error = disk_.Control(m.Code, m.Payload.data(), m.Payload.size());
                      // Ok mirrors the error: it is 1 only when Control returned 0
                      // (ERROR_SUCCESS).
                      answer.Ok = answer.Win32Error == 0 ? 1 : 0;
                      reply.packet = EncodeFsdDaemonMessage(answer);
                      return reply;
                  });
}

} // namespace kestrune::filedisk
