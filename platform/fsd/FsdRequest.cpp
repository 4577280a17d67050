/*
 * Builds the service's reply record to a request and reads the UTF-16 path behind a completed
 * request.
 */
#include "platform/fsd/FsdRequest.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

FsdRequest MakeFsdReply(const FsdRequest& request, NTSTATUS status) {
    FsdRequest reply;
    reply.RequestId = request.RequestId;
    reply.RequestType = request.RequestType;
    reply.Status = status;
    reply.Data = 1;
    reply.DataLength = request.DataLength;
    return reply;
}

std::u16string ReadFsdRequestPath(const FsdRequest& request, const std::uint8_t* area,
                                  std::size_t areaSize) {
    std::u16string path;
    if (request.Data == 0 || request.DataLength == 0 || area == nullptr) {
        return path;
    }
    const std::size_t bytes = std::min<std::size_t>(request.DataLength, areaSize);
    // Two bytes per unit; an odd last byte is dropped, so DataLength 7 yields at most three units.
    // memcpy avoids a misaligned read.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        char16_t c;
        std::memcpy(&c, area + i, 2);
        if (c == 0) {
            break;
        }
        path.push_back(c);
    }
    return path;
}

} // namespace kestrune
