#pragma once
// What a folder listing knows of the drive's side of a folder: each item's
// last-write time, size and record, read before the phone's entries are
// matched with them.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"
#include "platform/conapi/ConaTypes.h"

namespace kestrune {

// One item of the local folder: its last-write time and size, and the
// part of its record that the listing reads.
struct NokLocalItem {
    std::int64_t time = 0;
    std::uint64_t size = 0;
    // The local copy still waits to be matched with the phone's listing.
    bool unmatched = true;
    bool folder = false;
    bool hasRecord = false; // a usable (readable, not excluded) record
    std::array<unsigned char, kSyncRecordBodySize> body{};

    SyncRecord Record() const {
        SyncRecord r;
        std::memcpy(static_cast<void*>(&r), body.data(), body.size());
        return r;
    }
};

// A file the phone and the drive both hold, with no record that ties the two
// copies together, of one size and made within the tolerance of each other:
// only their bytes tell whether they are one content. Weighed once the
// phone's listing is through.
struct NokComparedFile {
    std::string name;
    CFileObject* object = nullptr; // entered in the folder's map, no record yet
    PhoneFileFacts facts;
    std::uint32_t attributes = 0; // the phone's
    bool hasRecord = false;       // the drive's copy has a usable record
    SyncRecord record;
};

// What the local folder holds, by exact name.
struct NokLocalTables {
    std::unordered_map<std::string, NokLocalItem> items; // all but the excluded
    std::unordered_set<std::string> ignored;             // excluded records
    // Excluded files whose first content never reached the phone (the
    // upload failed): name -> the phone time the record knows (0: none).
    // An empty phone file of that name is what the create left there.
    std::unordered_map<std::string, std::int64_t> unsent;
    // Such empty phone files, removed once the listing is through.
    std::vector<std::string> emptyStandIns;
    // Copies the phone holds under temporary names, left by uploads that
    // broke off: removed from the phone once the listing is through.
    std::vector<std::string> phoneLeftovers;
    // Phone files kept under an aside name by a replace that broke off.
    std::vector<std::string> asides;
    // A name of the folder was given back to its aside copy: the listing
    // saw the folder without it and must not count as a whole one.
    bool putBack = false;
    // Every name the phone listed in the folder, used by the drive or not.
    std::vector<std::string> phoneNames;
    // Files whose two copies are compared by their bytes (a listing that
    // has any is no quiet one: one may stay undecided).
    std::vector<NokComparedFile> compared;

    bool HasRecord(const std::string& name) const {
        const auto it = items.find(name);
        return it != items.end() && it->second.hasRecord;
    }
    void Forget(const std::string& name) { items.erase(name); }

    // What the sync decision knows of a file the phone listed.
    PhoneFileFacts FactsOf(const std::string& name, const ConaFileInfo& info) const {
        PhoneFileFacts facts;
        facts.remoteTime = PhoneTimeToSeconds(info.time);
        facts.remoteSize = info.size;
        const auto it = items.find(name);
        if (it == items.end()) {
            return facts;
        }
        const NokLocalItem& item = it->second;
        if (item.hasRecord) {
            const SyncRecord record = item.Record();
            facts.hasRecord = true;
            facts.localChanged = record.LocalChanged != 0;
            facts.recordModifiedTime = record.ModifiedTime;
            facts.recordRemoteTime = record.RemoteModifiedTime;
            facts.recordRemoteSize = record.RemoteSize;
        }
        if (item.unmatched) {
            facts.hasLocalTime = true;
            facts.localTime = item.time;
            facts.hasLocalSize = true;
            facts.localSize = item.size;
        }
        return facts;
    }
};

} // namespace kestrune
