/*
 * Checks that the root-folder table and the file-system list answer only to a live holder of their
 * own engine's lock. That includes a second holder taken on the same thread, a holder of another
 * engine's lock and a moved-from holder. It also checks that a pending drive sync runs once.
 */
#include "kestrune/core/enginestate/CEngineState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kestrune {
namespace {

class CountingCommand : public IFileCommand {
public:
    explicit CountingCommand(std::atomic<int>& runs) : runs_(runs) {}
    BOOL Execute() override {
        ++runs_;
        return TRUE;
    }

private:
    std::atomic<int>& runs_;
};

TEST(EngineState, TheTablesAnswerOnlyToAHolderOfTheirOwnLock) {
    CEngineState engine, other;
    {
        EngineLock held = engine.LockEngine();
        engine.GetRootFolderTable(held)["P"] = nullptr;
        engine.GetFileSystems(held).push_back(nullptr);
        EngineLock again = engine.LockEngine(); // recursive on one thread
        EXPECT_EQ(engine.GetRootFolderTable(again).size(), 1u);

        EngineLock foreign = other.LockEngine();
        EXPECT_THROW(engine.GetRootFolderTable(foreign), std::logic_error);
        EXPECT_THROW(engine.GetFileSystems(foreign), std::logic_error);

        // The moved-from holder owns nothing, while the new holder keeps the lock.
        EngineLock moved = std::move(held);
        EXPECT_THROW(engine.GetRootFolderTable(held), std::logic_error); // moved from
        EXPECT_EQ(engine.GetFileSystems(moved).size(), 1u);
    }
    // Released: another thread gets the lock.
    std::thread([&] {
        EngineLock held = engine.LockEngine();
        EXPECT_EQ(engine.GetRootFolderTable(held).count("P"), 1u);
    }).join();
}

TEST(EngineState, ThePendingDriveSyncRunsOnceUnderTheEngineLock) {
    CEngineState engine;
    std::atomic<int> runs{0};
    EXPECT_FALSE(engine.HasPendingDriveSync());
    // The first exchange finds the slot empty. The second returns the first command, which is
    // destroyed unrun, so runs ends at 1 and the second RunPendingDriveSync finds nothing to run.
    EXPECT_EQ(engine.ExchangePendingDriveSync(std::make_unique<CountingCommand>(runs)), nullptr);
    EXPECT_NE(engine.ExchangePendingDriveSync(std::make_unique<CountingCommand>(runs)), nullptr);
    EXPECT_TRUE(engine.HasPendingDriveSync());
    engine.RunPendingDriveSync();
    engine.RunPendingDriveSync();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(engine.HasPendingDriveSync());
}

} // namespace
} // namespace kestrune
