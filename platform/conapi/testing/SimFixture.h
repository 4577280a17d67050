#pragma once
// A simulated-phone world for one test: a fresh KESTRUNE_ROOT, the
// simulator loaded through the loader with the file-system and device APIs
// initialised, and helpers to make phones and files. TearDown checks that
// every handle, record, data block and listener was given back.
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::testing {

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A phone with drives C: ("Phone memory") and E: ("Memory card"), both
    // of the given capacity (0: no limit), attached unless told otherwise.
    void MakePhone(const std::string& serial, const std::string& name = "Sim phone",
                   std::uint64_t capacity = 0, bool attached = true);
    // Host path of a drive folder of a phone ("C" or "E").
    std::string DriveDir(const std::string& serial, const std::string& drive) const;
    // Writes a host file (making its folders).
    void PutFile(const std::string& path, const std::string& content);
    std::string ReadHostFile(const std::string& path) const;
    bool Exists(const std::string& path) const;
    void SetFaults(const std::string& serial, const std::string& text);
    // A scratch folder on the PC side.
    std::string PcDir() const { return root_.path() + "/pc"; }

    FSHANDLE OpenFs(const std::string& serial);
    ConaSimCounters Counters();
    void ExpectNothingHeld();

    // All names of one listing of folder (folders first, then files).
    std::vector<std::string> ListNames(FSHANDLE fs, const std::string& folder,
                                       std::uint32_t* endCode = nullptr);

    ConaApi api_;
    paths::testing::TempRoot root_;
    bool checkCounters_ = true;
};

} // namespace kestrune::testing
