#pragma once
// The phone's memory drive (C:, "Phone memory") as the tests of its
// operations meet it, on the phone of OnlinePhoneTest: the phone's own
// folder, the drive's place of an item and its record, and the file
// system's clock, which reads now_ (the test moves it).
#include <cstdint>
#include <string>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/phone/nokfs/testing/OnlinePhoneTest.h"

namespace kestrune::testing {

class PhoneMemoryTest : public OnlinePhoneTest {
protected:
    // The time the phone's files of a test are dated (the clock starts
    // 10,000 s later).
    static constexpr std::int64_t T0 = 1'700'000'000;

    void SetUp() override;

    static bool Exists(const std::string& path);
    // The drive's place of a path below the phone memory's folder
    // ("Docs/a.txt").
    std::string Local(const std::string& rel) const;
    // The record of that item on the drive.
    SyncRecord Record(const std::string& rel, bool folder = false) const;

    std::string phone_; // the phone memory's folder on the phone
    std::int64_t now_ = T0 + 10'000;
};

} // namespace kestrune::testing
