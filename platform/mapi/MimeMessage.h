#pragma once
// A MIME mail (RFC 5322) as a message of the mail store interface, parsed
// with GMime:
//   From           -> PR_SENDER_NAME (the address when there is no name),
//                     PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE "SMTP"
//   To, Cc, Bcc    -> recipients; PR_DISPLAY_TO / _CC / _BCC: their names
//                     joined by "; "
//   Subject        -> PR_SUBJECT;  Date -> PR_CLIENT_SUBMIT_TIME
//   text/plain     -> PR_BODY (line ends CR LF); an HTML-only mail gets the
//                     text of its HTML; PR_HTML holds the HTML part; both are
//                     also wrapped in PR_RTF_COMPRESSED; a text/rtf body alone
//                     becomes PR_RTF_COMPRESSED only
//   a part with a file name or marked as attachment -> attachment by value
//                     (its data decoded only when it is read)
//   message/rfc822 -> attached message (ATTACH_EMBEDDED_MSG, named by its
//                     subject, no PR_ATTACH_DATA_BIN)
#include "platform/mapi/MemoryMessage.h"

#include <cstdint>
#include <string>

namespace kestrune::mapi {

struct MimeEnvelope {
    std::int64_t deliveryTime = 0; // seconds since 1970; 0 = none
    bool read = false;
};

// Parses the mail in the file at posixPath. The message is read-only and
// keeps the file open while it lives (attachment data is read from it).
HRESULT OpenMimeMessageFile(const std::string& posixPath, const MimeEnvelope& envelope,
                            std::shared_ptr<MemoryMessage>& out);
// The same over a mail held in memory.
HRESULT OpenMimeMessageBytes(const std::string& bytes, const MimeEnvelope& envelope,
                             std::shared_ptr<MemoryMessage>& out);

} // namespace kestrune::mapi
