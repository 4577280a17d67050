/*
 * Checks that the shell side and the filesystem daemon agree on sync records. Values written
 * through the mount for sample records pass the daemon's IsRecordValue and decode back to the same
 * bytes. For every combination of kind, status, SyncOff, target and upload fields, the marks the
 * daemon derives from a stored record match those DaemonMarks tells a writer to set beside it, on
 * files and folders alike.
 */
#include "common/syncrecord/SyncRecordMarks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

using namespace kestrune;

// Every record the shell side writes through the mount is one kestrunefsd
// takes there, and reads back as written.
TEST(SyncRecordMarks, WhatTheShellSideWritesThroughTheMountIsARecordThere) {
    // Builds each case from a default record with only the lambda's fields changed, so the cases
    // can sit in a const array.
    const auto record = [](auto change) {
        SyncRecord r;
        change(r);
        return r;
    };
    const struct {
        const char* what;
        SyncRecord record;
    } kCases[] = {
        {"a phone file", record([](SyncRecord& r) {
             r.ModifiedTime = 1700000000;
             r.RemoteModifiedTime = 1700000000;
             r.Kind = SyncRecordKind::MobileFile;
             r.RemoteSize = 12;
         })},
        {"a folder made to be ignored, with nothing but its refresh", record([](SyncRecord& r) {
             r.RefreshPending = 1;
             r.Kind = SyncRecordKind::Ignored;
         })},
        {"an excluded failed upload", record([](SyncRecord& r) {
             r.LocalChanged = 1;
             r.Kind = SyncRecordKind::MobileFile;
             r.Status = SyncRecordStatus::GeneralAccessError;
             r.SyncOff = 1;
         })},
        {"a memory drive", record([](SyncRecord& r) {
             r.Kind = SyncRecordKind::MobileDrive;
             r.RemoteAttributes = 0x1000;
             r.SetDriveName(std::string(55, 'n'));
         })},
        {"a phone's root folder", record([](SyncRecord& r) {
             r.Kind = SyncRecordKind::RootFolder;
             r.SetPhoneSerial("SERIAL-0001");
         })},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The drive-side encoding is what goes through the mount, so that is the value the daemon
        // must accept.
        const std::vector<std::uint8_t> value = EncodeSyncRecordForDrive(c.record);
        EXPECT_TRUE(fsd::IsRecordValue(value.data(), value.size())) << value.size() << " bytes";
        SyncRecord back;
        ASSERT_TRUE(DecodeSyncRecord(value.data(), value.size(), back));
        // Comparing the whole struct byte for byte makes any field lost or changed on the way fail
        // the case.
        EXPECT_EQ(std::memcmp(&back, &c.record, sizeof back), 0);
    }
}

namespace {

// The marks a writer of records sets beside record on a file or folder.
fsd::FsdRecordMarks WrittenMarks(const SyncRecord& record, bool folder) {
    // Marks that DaemonMarks does not list keep FsdRecordMarks' defaults, and any name other than
    // the first two counts as LocalOnly.
    fsd::FsdRecordMarks marks;
    for (const ntfile::EaFlag& mark : DaemonMarks(record, folder)) {
        const std::string_view name = mark.name;
        if (name == fsd::FSD_NO_OFFLINE_XATTR_NAME) {
            marks.NoOffline = mark.set;
        } else if (name == fsd::FSD_HAND_UP_OPENS_XATTR_NAME) {
            marks.HandUpOpens = mark.set;
        } else {
            marks.LocalOnly = mark.set;
        }
    }
    return marks;
}

} // namespace

// kestrunefsd reads from a stored record the very marks every writer of
// records sets beside it, for every combination of the fields they depend
// on, on files and folders alike.
TEST(SyncRecordMarks, TheDaemonReadsFromARecordTheMarksItsWritersSet) {
    std::vector<SyncRecord> records;
    // Six kinds, six statuses, three SyncOff values (2 is a nonzero value other than 1) and three
    // targets give 324 base records.
    for (std::uint32_t kind = 0; kind <= 5; ++kind) {
        for (std::uint32_t status = 0; status <= 5; ++status) {
            for (std::uint32_t syncOff = 0; syncOff <= 2; ++syncOff) {
                for (std::int32_t target = 0; target <= 2; ++target) {
                    SyncRecord r;
                    r.Kind = static_cast<SyncRecordKind>(kind);
                    r.Status = static_cast<SyncRecordStatus>(status);
                    r.SyncOff = syncOff;
                    r.SyncTarget = static_cast<SyncTarget>(target);
                    records.push_back(r);
                }
            }
        }
    }
    // What tells an unsent upload from other failures.
    for (const SyncRecord& base : std::vector<SyncRecord>(records)) {
        // 1LL << 32 is a time that no longer fits in 32 bits.
        for (std::int64_t time : {0LL, 1700000000LL, 1LL << 32}) {
            for (std::uint32_t size : {0u, 12u}) {
                SyncRecord r = base;
                r.LocalChanged = 1;
                r.ModifiedTime = time;
                r.RemoteSize = size;
                records.push_back(r);
            }
        }
    }
    for (const SyncRecord& r : records) {
        for (bool folder : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "kind " << static_cast<int>(r.Kind) << " status "
                         << static_cast<int>(r.Status) << " off " << r.SyncOff << " target "
                         << static_cast<int>(r.SyncTarget) << " changed " << r.LocalChanged
                         << " time " << r.ModifiedTime << " size " << r.RemoteSize << " folder "
                         << folder);
            // The daemon reads the plain stored encoding here, not the drive-side one used in the
            // first test.
            const std::vector<std::uint8_t> value = EncodeSyncRecord(r);
            const fsd::FsdRecordMarks read = fsd::MarksOfRecord(value.data(), value.size(), folder);
            const fsd::FsdRecordMarks written = WrittenMarks(r, folder);
            // ASSERT ends the test at the first mismatch instead of repeating it across the
            // remaining combinations; 2268 records on files and folders make 4536 checks.
            ASSERT_EQ(read.NoOffline, written.NoOffline);
            ASSERT_EQ(read.HandUpOpens, written.HandUpOpens);
            ASSERT_EQ(read.LocalOnly, written.LocalOnly);
        }
    }
}
