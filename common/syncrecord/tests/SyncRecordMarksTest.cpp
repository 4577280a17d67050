#include "common/syncrecord/SyncRecordMarks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kestrune;

// Every record the shell side writes through the mount is one kestrunefsd
// takes there, and reads back as written.
TEST(SyncRecordMarks, WhatTheShellSideWritesThroughTheMountIsARecordThere) {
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
        const std::vector<std::uint8_t> value = EncodeSyncRecordForDrive(c.record);
        EXPECT_TRUE(fsd::IsRecordValue(value.data(), value.size())) << value.size() << " bytes";
        SyncRecord back;
        ASSERT_TRUE(DecodeSyncRecord(value.data(), value.size(), back));
        EXPECT_EQ(std::memcmp(&back, &c.record, sizeof back), 0);
    }
}
