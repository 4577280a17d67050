#pragma once
// Names and paths of the folders the drive gives phones and memory drives.
#include <string>
#include <string_view>

namespace kestrune {

// Trims white space at both ends, then deletes every / \ : * | ? < > and ".
void RemoveInvalidNameChars(std::string& name);

// name cleaned as above; when what is left cannot be a folder name (empty,
// "." or "..", or refused by the name validator), fallback instead.
std::string MakeFolderName(std::string_view name, std::string_view fallback);

// The folder name a phone gets when its own name cleans to nothing usable.
inline constexpr std::string_view kFallbackPhoneFolderName = "Phone";

// Splits a path below a root: "\" gives "\" and ""; a path whose only
// backslash is its first character (or that has none) gives "\" and the
// path without its first character; otherwise the text before and after the
// last backslash ("\a\b\c" gives "\a\b" and "c").
void SplitParentAndName(const std::string& path, std::string& parent, std::string& name);

} // namespace kestrune
