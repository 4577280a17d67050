#pragma once
// What kestrunefsd reads of the service's marks on an item of the backing
// folder while no service takes an operation on the item (none is
// connected, or the item's root is not served). The daemon only tests for
// the marks and carries them; it knows nothing of why an item is marked and
// never reads the record's content. The service (and whatever else writes
// its records) keeps the marks in step with the record.
//
// - The no-offline mark: a file whose content has not arrived yet. Its open
//   fails with EIO instead of reading what the backing folder holds. The
//   service sets the mark on such a copy and removes it once the content is
//   there.
// - The record: the phone knows the item. It is neither deleted nor renamed
//   away (EACCES): the phone would keep it and the service's next listing
//   would bring it back. The service hears of each refusal (the
//   OfflineRefused request) once it takes requests.
// - The local-only mark, beside the record: the item is outside
//   synchronisation, and what happens to it on the drive stays on the drive,
//   as with the service; it is free again. (Not on a file whose first
//   upload failed while the phone may keep the empty file its create made:
//   only the service can take that away with the drive's copy.)
// - A file renamed over a file the phone knows (a save by rename: sed -i, an
//   editor, a temporary file moved over the original) takes over the
//   replaced file's record and local-only mark: the new content is an edit
//   of that file. Not when the replaced file carries the no-offline mark:
//   the new file then meets the phone's as a new item.
// Only the values' presence counts.
#include <cstddef>

namespace kestrune::fsd {

inline constexpr const char* FSD_NO_OFFLINE_XATTR_NAME = "user.kestrunefsd.no-offline";
inline constexpr const char* FSD_RECORD_XATTR_NAME = "user.kestrune.sync";
inline constexpr const char* FSD_LOCAL_ONLY_XATTR_NAME = "user.kestrunefsd.local-only";
// The largest record value the service stores (it is kept without its
// trailing zeros): room for it stays free beside other attributes.
inline constexpr std::size_t FSD_RECORD_ROOM = 160;

} // namespace kestrune::fsd
