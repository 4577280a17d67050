/*
 * Checks the base interface from two sides. BareFileSystem supplies only the pure operations, so
 * each call in the first test reaches a default body of IFileSystem. The second test pins the
 * NTSTATUS values that the results contract relies on, including that a cancel counts as failure.
 */
#include <gtest/gtest.h>

#include "kestrune/core/ifilesystem/IFileSystem.h"

namespace kestrune {
namespace {

// Only the pure operations are supplied, so the base bodies answer the rest.
class BareFileSystem : public IFileSystem {
public:
    int GetConnectionState() override { return kConnectionStateDisconnected; }
    BOOL IsOffline() override { return TRUE; }
    void SetOffline(BOOL) override {}
    void NotifyDisconnected() override {}
    const char* GetTypeName() override { return "BareFileSystem"; }
    std::string* GetName() override { return &name_; }
    NTSTATUS CopyContentFromRemote(CFileObject*, const std::string&, CProgressDialog*) override {
        return STATUS_SUCCESS;
    }
    NTSTATUS CopyContentToRemote(CFileObject*, const std::string&, CProgressDialog*) override {
        return STATUS_SUCCESS;
    }
    BOOL GetRemoteFileInfo(CFileObject*, CTime*, DWORD*) override { return FALSE; }
    CFileSystemMap* GetFileSystemMap() override { return nullptr; }

private:
    std::string name_ = "Bare";
};

// Null objects and maps are passed throughout. This works because none of the default bodies
// touches its object or map arguments.
TEST(IFileSystemTest, BaseBodiesGiveTheirFixedAnswers) {
    BareFileSystem fs;
    // Calling through the base reference dispatches each call the way the core's calls do.
    IFileSystem& base = fs;
    EXPECT_EQ(base.CollectRemoteDirectory(nullptr, "\\", nullptr, TRUE), TRUE);
    EXPECT_EQ(base.CollectRemoteFile("\\a", nullptr), TRUE);
    EXPECT_EQ(base.DoCreateFile(nullptr, "a"), STATUS_SUCCESS);
    EXPECT_EQ(base.DoOpenFile(nullptr, "a"), STATUS_SUCCESS);
    EXPECT_EQ(base.DoCreateDirectory(nullptr), STATUS_ACCESS_DENIED);
    EXPECT_EQ(base.DoDeleteFile(nullptr), STATUS_ACCESS_DENIED);
    EXPECT_EQ(base.DoUpdateFile("X:\\P\\a", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(base.DoRestoreFile("X:\\Recycled\\a", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(base.DoRenameFile(nullptr, "\\b"), STATUS_ACCESS_DENIED);
    // Starts as TRUE, so the expected FALSE proves that the default writes its answer rather than
    // leaving the value alone.
    BOOL upToDate = TRUE;
    EXPECT_EQ(base.IsDirectoryUpToDate(nullptr, "\\", &upToDate), STATUS_SUCCESS);
    EXPECT_EQ(upToDate, FALSE); // the base always asks for a new listing
    EXPECT_EQ(base.IsConnected(), FALSE);
    EXPECT_EQ(base.GetReservedFlagA(), 1u);
    EXPECT_EQ(base.GetReservedFlagB(), 1u);
    EXPECT_EQ(base.IsMobileDevice(), FALSE);
    EXPECT_EQ(base.OpenConnectionManager(), FALSE);
    // RefreshLock has no result, so the test only requires that the empty default returns.
    base.RefreshLock();
}

// Callers classify results by sign, so each failure status must keep its high bit set and these
// exact numbers.
TEST(IFileSystemTest, StatusValuesKeepTheirWindowsNumbers) {
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_ACCESS_DENIED), 0xC0000022u);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_OBJECT_NAME_INVALID), 0xC0000033u);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_NO_MEMORY), 0xC0000017u);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_CANCELLED), 0xC0000120u);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL), 0xC0000001u);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_DIRECTORY_NOT_EMPTY), 0xC0000101u);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_OBJECT_NAME_COLLISION), 0xC0000035u);
    EXPECT_EQ(static_cast<std::uint32_t>(STATUS_NOT_SAME_DEVICE), 0xC00000D4u);
    // 0xC0000120 is negative as a signed 32-bit status, so NT_SUCCESS rejects it and a cancelled
    // copy cannot be recorded as done.
    EXPECT_FALSE(NT_SUCCESS(STATUS_CANCELLED)); // a cancelled copy is never a success
}

} // namespace
} // namespace kestrune
