#pragma once
// How the component writes into a feed folder. Names that come from outside
// (mail subjects, album file names) are cleaned and then pass the path
// validator, so nothing is written outside the folder; a file is created
// only when its name is free (never over a file that is there), and a file
// that could not be written whole is removed again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::feed {

// The POSIX folder of a local folder path ("K:\Mail\Inbox", or a POSIX
// path); nullopt when it does not map or is not an existing folder.
std::optional<std::string> FeedFolder(std::string_view localFolder);

// A name made fit for a file of the drive: control characters and
// / \ : * ? " < > | removed, white space and dots trimmed at both ends, cut
// to maxBytes UTF-8 bytes without splitting a character; bytes that are not
// UTF-8 become "_". Empty when nothing usable is left.
std::string CleanFileName(std::string_view name, std::size_t maxBytes = 120);

// True for a name the path validator takes as one component.
bool IsSafeName(std::string_view name);

// Creates folder/stem+ext, or folder/stem (2)+ext ... when taken, writes
// data and sets the modification time (seconds since 1970) when given.
// The name used, or nullopt (with nothing left behind) when it failed.
std::optional<std::string> WriteNewFile(const std::string& folder, const std::string& stem,
                                        const std::string& ext, std::string_view data,
                                        std::optional<std::int64_t> mtime = std::nullopt);

// Reads a whole regular file (not following a symbolic link).
std::optional<std::string> ReadWholeFile(const std::string& path);

} // namespace kestrune::feed
