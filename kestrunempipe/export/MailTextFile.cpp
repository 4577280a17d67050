/*
 * Assembles the five header lines from the struct's fields, each ended with CR LF, the last empty
 * to separate them from the text.
 */
#include "kestrunempipe/export/MailTextFile.h"

#include "kestrunempipe/export/MailNames.h"

namespace kestrune::mpipe {

std::string MailTextFile::Header() const {
    std::string out;
    out += "From: " + senderName + " (" + senderEmail + ", received: " + received + ")\r\n";
    out += "To: " + to + "\r\n";
    out += "Cc: " + cc + "\r\n";
    out += "Subject: " + (subject.empty() ? std::string(kNoSubject) : subject) + "\r\n";
    out += "\r\n";
    return out;
}

} // namespace kestrune::mpipe
