#pragma once
// The feed component's own settings, string values of
// "Software\Kestrune\platform" (HKEY_CURRENT_USER first, then
// HKEY_LOCAL_MACHINE):
//   "FeedAlbumFolder"  the folder that holds one album folder per user
//                      account (default DataDir()/albums)
//   "FeedCAFile"       a PEM file of certificate authorities that POP3
//                      servers' certificates are checked against in place
//                      of the system's store (default: the system's store)
#include <string>

namespace kestrune::feed {

inline constexpr char kFeedAlbumFolderValue[] = "FeedAlbumFolder";
inline constexpr char kFeedCAFileValue[] = "FeedCAFile";

std::string FeedAlbumFolder();
// Empty for the system's store.
std::string FeedCAFile();

// Where the component remembers what it has taken already: StateDir()/feed.
std::string FeedStateFolder();

} // namespace kestrune::feed
