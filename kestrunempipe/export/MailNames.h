#pragma once
// The names of the folders and files the Exchange export makes:
//   F\D\T S\N\N'.txt   (F the service's folder, D the day, T the time,
//   S the sender, N the subject name, N' the text-file name)
// Every name is one path component: outside text (senders, subjects) never
// carries a separator, a "." or ".." name or a control character into a path.
#include "platform/win/WinTypes.h"

#include <string>
#include <string_view>

namespace kestrune::mpipe {

// Subjects are cut to this many UTF-16 units before they are cleaned.
inline constexpr std::size_t kSubjectNameUnits = 35;
// Longest name of one folder or file on the drive's file system, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

inline constexpr char kNoSubject[] = "(no subject)";

// White space trimmed at both ends.
std::string TrimWhiteSpace(std::string_view s);

// Trims white space; removes "/", "\", "*", "|", "?", double quotes, "<" and
// ">"; turns ":" into "_" and every UTF-16 unit of code 128 or above into a
// blank.
std::string SanitizeFileName(std::string_view name);

// N: the subject ("(no subject)" when empty) cut to 35 UTF-16 units without
// splitting a character, then SanitizeFileName. A subject that cleans to
// nothing usable (empty, or only dots) gives "(no subject)" as well.
std::string SubjectName(std::string_view subject);

// The attachment folder of a mail: N trimmed.
std::string AttachmentFolderName(std::string_view subjectName);
// The text file: N with every "." turned into "_", trimmed, then ".txt".
std::string TextFileName(std::string_view subjectName);

// The sender's display name made fit for a folder name: control characters
// and "/", "\", "*", "|", "?", double quotes, "<", ">" removed, ":" turned
// into "_", white space trimmed; other characters (accents, scripts) kept.
std::string CleanSenderName(std::string_view sender);

// Longest local path, in UTF-16 units (MAX_PATH less its NUL).
inline constexpr std::size_t kMaxLocalPathUnits = MAX_PATH - 1;
// What a mail folder holds below it at most: "\", the attachment folder (a
// subject name), "\", the text file (a subject name and ".txt").
inline constexpr std::size_t kMailFolderTailUnits =
    1 + kSubjectNameUnits + 1 + kSubjectNameUnits + 4;

// The mail folder: time text and cleaned sender joined by a blank, cut at a
// character boundary to the name limit and to maxUnits UTF-16 units (a long
// sender loses its end, the time stays).
std::string MailFolderName(std::string_view timeText, std::string_view sender,
                           std::size_t maxUnits = kMaxLocalPathUnits);

// The most UTF-16 units a mail folder's name may take in dayFolder (a local
// path) so that everything the export puts below it keeps within the path
// limit; at least 1.
std::size_t MailFolderNameUnits(std::string_view dayFolder);

// name cut at a character boundary to at most maxUnits UTF-16 units and
// maxBytes UTF-8 bytes, keeping its extension (from the last ".", when
// short) whole.
std::string CutNameToFit(std::string_view name, std::size_t maxUnits,
                         std::size_t maxBytes = kMaxNameBytes);
// The same for the byte limit alone.
std::string CutNameToBytes(std::string_view name, std::size_t maxBytes);

} // namespace kestrune::mpipe
