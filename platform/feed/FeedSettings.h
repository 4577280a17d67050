#pragma once
// The feed component's own settings, string values of
// "Software\Kestrune\platform" (HKEY_CURRENT_USER first, then
// HKEY_LOCAL_MACHINE):
//   "FeedAlbumFolder"  the folder that holds one album folder per user
//                      account (default DataDir()/albums)
//   "FeedCAFile"       a PEM file of certificate authorities that POP3
//                      servers' certificates are checked against in place
//                      of the system's store (default: the system's store)
// and REG_DWORD values of the same key (missing or 0: the default):
//   "FeedCallDeadline" seconds one mail pass may take in all, however the
//                      server answers (default 1800)
//   "FeedMessageLimit" bytes of the largest mail fetched (default 256 MiB);
//                      a larger one is left on the server
#include <chrono>
#include <cstddef>
#include <string>

namespace kestrune::feed {

inline constexpr char kFeedAlbumFolderValue[] = "FeedAlbumFolder";
inline constexpr char kFeedCAFileValue[] = "FeedCAFile";
inline constexpr char kFeedCallDeadlineValue[] = "FeedCallDeadline";
inline constexpr char kFeedMessageLimitValue[] = "FeedMessageLimit";

inline constexpr std::chrono::seconds kDefaultFeedCallDeadline{1800};
inline constexpr std::size_t kDefaultFeedMessageLimit = std::size_t{256} << 20;

std::string FeedAlbumFolder();
// Empty for the system's store.
std::string FeedCAFile();
std::chrono::seconds FeedCallDeadline();
std::size_t FeedMessageLimit();

// Where the component remembers what it has taken already: StateDir()/feed.
std::string FeedStateFolder();

} // namespace kestrune::feed
