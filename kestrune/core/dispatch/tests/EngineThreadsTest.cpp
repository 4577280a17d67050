/*
 * Runs engine work on several threads at once, then checks counts and the final phone table. It
 * also sends scripted requests through the driver's request loop and checks that every reply has
 * its expected status, in the order the requests were pushed. In the first test all threads share
 * the fixture's driver_ and both phones. Only the request thread sets stop, after its 400 × 7
 * sends; this ends the queuer, notification and service loops, so every join waits on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kestrune/core/commands/CFileContentUpdateCommand.h"
#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/rootfolders/RootFolders.h"

namespace kestrune::testing {
namespace {

// The request thread dispatches while another thread queues commands, a
// notification thread attaches and removes a second phone, a timer thread
// refreshes locks and a service thread resolves paths. Every request gets
// exactly one answer and nothing is torn (the sanitizer build checks the
// memory side).
class EngineThreadsTest : public EngineFixture {};

TEST_F(EngineThreadsTest, DispatchQueueingAndPhoneChangesRunTogether) {
    FakePhone& p = AddPhone("P");
    FakePhone& q = AddPhone("Q");
    p.fs.SetUpToDate(false);
    p.fs.SetListing("\\C:", {{"a.txt", false}, {"Sub", true}});
    q.fs.SetListing("\\C:", {{"b.txt", false}});
    driver_->ListOnRefresh(true);

    constexpr int kRounds = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};

    std::thread request([&] {
        const std::pair<FsdRequestType, const char*> requests[] = {
            {FsdRequestType::FolderQuery, "\\P\\C:"},
            {FsdRequestType::CreateOrOpen, "\\P\\C:\\a.txt"},
            {FsdRequestType::ContentUpdate, "\\P\\C:\\a.txt"},
            {FsdRequestType::Delete, "\\Q\\C:\\b.txt"},
            {FsdRequestType::RenameOrMove, "\\P\\C:\\a.txt?\\P\\C:\\c.txt"},
            {FsdRequestType::RenameOrMove, "\\P\\C:\\a.txt?\\Q\\C:\\c.txt"},
            {FsdRequestType::FolderQuery, "\\Q"},
        };
        for (int i = 0; i < kRounds; ++i) {
            for (const auto& [type, path] : requests) {
                Request(type, path, 0, type == FsdRequestType::CreateOrOpen ? 1 : 0).Send(*driver_);
                // The count rises only after Send returns, so 400 rounds × 7 requests must give
                // 2800.
                ++answered;
            }
        }
        stop = true;
    });
    std::thread queuer([&] {
        while (!stop) {
            driver_->QueueFileCommand(
                std::make_unique<CFileContentUpdateCommand>("\\C:\\a.txt", &p.fs));
            driver_->QueueFileCommand(
                std::make_unique<CRefreshDirectoryCommand>(driver_.get(), "t"));
            // When more than 100 file commands are waiting, the queuer yields so the other threads
            // get time while the queue is long.
            if (driver_->GetCommandQueues().FileCommandCount() > 100) {
                std::this_thread::yield();
            }
        }
    });
    std::thread notifications([&] {
        while (!stop) {
            q.fs.SetOffline(TRUE);
            // Q is set offline before it is removed and online again before it is re-added, so
            // requests for \Q race with both states.
            RemoveFileSystem(*driver_, &q.fs);
            q.fs.SetOffline(FALSE);
            AddFileSystem(*driver_, &q.fs, nullptr, FALSE, TRUE);
        }
    });
    std::thread service([&] {
        while (!stop) {
            driver_->RefreshLocks();
            (void)GetConnectedFileSystem(*driver_);
            std::string path = "\\Q\\C:\\b.txt";
            // The engine lock is held across the lookup and GetObject while the notification
            // thread removes and re-adds Q. FindFileSystemMap cuts "\Q" off the path, leaving
            // "\C:\b.txt" for GetObject.
            const EngineLock held = driver_->GetEngineState().LockEngine();
            if (CFileSystemMap* map = FindFileSystemMap(*driver_, path)) {
                if (CFileObject* o = map->GetObject(path)) {
                    (void)o->GetLocalPath();
                }
            }
        }
    });
    request.join();
    queuer.join();
    notifications.join();
    service.join();

    EXPECT_EQ(answered.load(), kRounds * 7);
    EXPECT_EQ(p.fs.Count("IsDirectoryUpToDate"), kRounds);
    // The queuer may leave commands behind when stop is set, so the queue is drained before the
    // final checks.
    while (driver_->GetCommandQueues().FileCommandCount() > 0) {
        driver_->ProcessCommands();
    }
    // Q may be registered or not when the threads stop; adding it again must succeed either way,
    // and \Q\C: must then resolve to Q's tree.
    EXPECT_EQ(AddFileSystem(*driver_, &q.fs, nullptr, FALSE, TRUE), TRUE);
    std::string path = "\\Q\\C:";
    EXPECT_EQ(FindFileSystemMap(*driver_, path), &q.map);
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {
namespace {

class RequestLoopTest : public EngineFixture {};

// Through the request loop: every request the driver hands up gets exactly
// one reply, carrying the answer of the phone operation.
TEST_F(RequestLoopTest, EveryRequestGetsOneReplyWithItsAnswer) {
    FakePhone& p = AddPhone("P");
    FakePhone& q = AddPhone("Q");
    p.fs.SetResult("DoDeleteFile", STATUS_ACCESS_DENIED);
    p.fs.SetThrows("DoUpdateFile");
    p.map.GetObject("\\C:\\a.txt", {.create = true});
    // gone.txt is marked delete-requested, and its ContentUpdate case expects success.
    p.map.GetObject("\\C:\\gone.txt", {.create = true})->SetDeleteRequested(TRUE);

    struct Case {
        FsdRequestType type;
        std::u16string path;
        NTSTATUS status;
    };
    const Case cases[] = {
        {FsdRequestType::FolderQuery, u"\\P\\C:", STATUS_SUCCESS},
        {FsdRequestType::Delete, u"\\P\\C:\\a.txt", STATUS_ACCESS_DENIED},
        {FsdRequestType::ContentUpdate, u"\\P\\C:\\gone.txt", STATUS_SUCCESS}, // delete-requested
        {FsdRequestType::RenameOrMove, u"\\P\\C:\\b.txt?\\Q\\C:\\b.txt", STATUS_NOT_SAME_DEVICE},
        {FsdRequestType::Delete, u"\\P\\..\\x", STATUS_OBJECT_NAME_INVALID},
        {FsdRequestType::NoAction, u"", STATUS_SUCCESS},
        {FsdRequestType::CreateOrOpen, std::u16string(u"\\P\\") + char16_t(0xD800),
         STATUS_OBJECT_NAME_INVALID}, // not UTF-16
    };
    for (const Case& c : cases) {
        FsdRequest r;
        r.RequestType = static_cast<DWORD>(c.type);
        device_->PushRequest(r, c.path);
    }
    FsdRequest update;
    update.RequestType = static_cast<DWORD>(FsdRequestType::ContentUpdate);
    p.map.GetObject("\\C:\\c.txt", {.create = true});
    device_->PushRequest(update, u"\\P\\C:\\c.txt"); // the phone operation throws

    std::thread loop([&] { driver_->RequestLoop(); });
    // Seven scripted cases plus the throwing update give eight replies.
    const std::size_t expected = std::size(cases) + 1;
    ASSERT_TRUE(device_->WaitForReplies(expected, std::chrono::seconds(20)));
    // SetRunning(FALSE) interrupts the device, so RequestLoop stops at once instead of at its next
    // poll, and the join returns.
    driver_->SetRunning(FALSE);
    loop.join();

    const auto replies = device_->Replies();
    ASSERT_EQ(replies.size(), expected);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(replies[i].Status, cases[i].status) << i;
    }
    EXPECT_EQ(replies.back().Status, STATUS_UNSUCCESSFUL);
    EXPECT_LE(device_->MaxOutstanding(), 1);
    // Renaming from P into Q is answered STATUS_NOT_SAME_DEVICE without Q's DoRenameFile being
    // called.
    EXPECT_EQ(q.fs.Count("DoRenameFile"), 0);
}

} // namespace
} // namespace kestrune::testing
