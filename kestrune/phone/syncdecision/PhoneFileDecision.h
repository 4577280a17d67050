#pragma once
// What a folder listing does with one file the phone lists: download the
// phone copy, upload the local copy, or leave both. The decision looks only
// at what the listing knows of the two copies, so it is a pure function.
#include <cstdint>

#include "common/syncrecord/SyncRecord.h"

namespace kestrune {

struct PhoneFileFacts {
    // The local copy has a usable (readable, not excluded) sync record.
    bool hasRecord = false;
    // That record's LocalChanged: an edit on the drive not yet on the phone.
    bool localChanged = false;
    // What the record says the two copies were when they were last the
    // same: the time both had (ModifiedTime), and the phone copy's time
    // (0: none known) and size.
    std::int64_t recordModifiedTime = 0;
    std::int64_t recordRemoteTime = 0;
    std::uint64_t recordRemoteSize = 0;
    // A local copy of that name exists; its last-write time and size.
    bool hasLocalTime = false;
    std::int64_t localTime = 0;
    bool hasLocalSize = false;
    std::uint64_t localSize = 0; // 0 when there is no local copy
    // The phone's time (seconds since 1970) and size.
    std::int64_t remoteTime = 0;
    std::uint64_t remoteSize = 0;
};

struct PhoneFileDecision {
    SyncTarget action = SyncTarget::None;
    // The ModifiedTime the new record carries.
    std::int64_t modifiedTime = 0;
    // A printf format with one "%s" (the file name) to log, or null.
    const char* warning = nullptr;
    // Both copies changed since they were last the same, or the drive's
    // copy was never sent and differs from the phone's: neither overwrites
    // the other (action None). The drive's copy stays, marked failed; the
    // phone's copy stays on the phone.
    bool conflict = false;
    // Two copies of one name that no record ties together, or that both
    // changed since the record's last synchronisation, of one size and made
    // within the tolerance of each other: only their bytes tell whether they
    // are one content (the two then stand as in step) or two (a conflict).
    // Nothing is transferred (action None).
    bool compare = false;
    // The row of the rule that applied, for the log and the tests.
    int row = 0;
};

// A larger phone copy wins over a local one whose time lies less than this
// many seconds away (either way): the two are the same edit, the local one
// cut short. Only where the record does not know the phone's last copy.
constexpr std::int64_t kPhoneCopyToleranceSeconds = 60;

// Whether the drive's copy differs from what its record says both copies
// were at their last synchronisation: LocalChanged, or a last-write time or
// size other than the record's (an edit made while no service saw it).
bool DriveCopyChanged(const PhoneFileFacts& facts);
// Whether the phone's copy differs from the one the record knows (false
// when the record knows none).
bool PhoneCopyChanged(const PhoneFileFacts& facts);

// Decides by these rows, tried in order (tr/sr phone time and size, lt/ls
// local time and size):
//   with a record that knows the time both copies had and the phone's
//   last copy (a three-way view: what both were at the last
//   synchronisation against what each is now):
//     2 no local copy -> nothing; both changed: 21 of one size and
//     |tr - lt| < 60 -> compare their bytes, else 15 conflict, both stay;
//     1 LocalChanged -> upload; 16 only the drive's copy changed (its time
//     or size) -> upload, an emptied copy too; 5 only the phone's changed,
//     and it is empty -> nothing (warning); 17 only the phone's changed ->
//     download; 18 neither changed -> nothing.
//   with a record that does not (RemoteModifiedTime or ModifiedTime 0: a
//     create not yet sent, a failed transfer's mark): LocalChanged and
//     the phone's copy is not the one the record knows -> as both changed
//     above (21 compare, else 15 conflict);
//     LocalChanged, the record knows no phone copy (neither its time nor
//     its size) and the phone holds one with content (made there
//     meanwhile) -> as two unrelated copies below
//     (19 compare, else 15 conflict); 1 LocalChanged -> upload; 2 no local
//     copy -> nothing; 3 sr > ls (ls
//     known) and |tr - lt| < 60 -> download; 4/5 tr > lt -> download,
//     unless the phone copy is empty (warning); 6/7 tr < lt -> upload,
//     unless the local copy is empty (warning); 8 equal -> nothing.
//   without one:    9 no local copy -> download; 10 the phone's copy empty,
//     the local one not -> upload; both empty: 11 lt > tr, 13 lt < tr
//     (warning, nothing), 14 equal (nothing); otherwise two unrelated
//     copies: 19 of one size and |tr - lt| < 60 -> compare their bytes;
//     else conflict (10 lt > tr, 12 lt < tr, 20 equal times): two
//     contents under one name are a conflict whatever their times.
// A file that exists only on the phone is always downloaded; a drive edit
// is never downloaded over, and a phone edit (or a phone copy the record
// does not know) never uploaded over.
PhoneFileDecision DecidePhoneFile(const PhoneFileFacts& facts);

} // namespace kestrune
