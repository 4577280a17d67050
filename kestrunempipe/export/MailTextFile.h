#pragma once
// The text file of one exported mail: UTF-8 with a byte-order mark, lines
// ending with CR LF:
//   From: <sender name> (<sender address>, received: dd.MM.yyyy HH:mm:ss)
//   To: <display To>
//   Cc: <display Cc>
//   Subject: <subject, unchanged, or "(no subject)">
//   <empty line>
//   <the mail's text, with no line end added after it>
#include <string>

namespace kestrune::mpipe {

inline constexpr char kReceivedPicture[] = "dd.MM.yyyy HH:mm:ss";
inline constexpr char kDayFolderPicture[] = "yyyy-MM-dd, ddd";
inline constexpr char kMailFolderTimePicture[] = "HH.mm tt";

struct MailTextFile {
    std::string senderName;
    std::string senderEmail;
    std::string received; // the delivery time by kReceivedPicture
    std::string to;
    std::string cc;
    std::string subject;
    std::string text;

    // The five lines before the text (without the byte-order mark, which the
    // writer adds).
    std::string Header() const;
};

} // namespace kestrune::mpipe
