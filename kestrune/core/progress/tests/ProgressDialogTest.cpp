/*
 * Checks CProgressDialog against the fake windows. The tests cover when a window is made, which
 * animation it gets, the exact calls it receives, and how the shared list tracks, cancels and
 * closes dialogs, also under concurrent use. The fixture routes IsProgressUsed to progressUsed_,
 * which starts FALSE, and restores the settings store afterwards. Each test installs its own
 * FakeProgressWindows, so record indexes start at zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/progress/ProgressDialogList.h"
#include "kestrune/core/progress/ProgressUsed.h"
#include "kestrune/core/progress/testing/FakeProgressWindow.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune {
namespace {

using testing::FakeProgressWindows;

class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this; TearDown clears it so no later call reaches a destroyed
        // fixture.
        SetProgressUsedSource([this] { return progressUsed_.load(); });
    }
    void TearDown() override { SetProgressUsedSource({}); }

    std::atomic<BOOL> progressUsed_{FALSE};
};

TEST_F(ProgressDialogTest, OptionalDialogFollowsProgressUsedUnlessForced) {
    FakeProgressWindows windows;
    {
        CProgressDialog off(FALSE, FALSE);
        EXPECT_FALSE(off.HasDialog());
        EXPECT_EQ(windows.Count(), 0u);
        EXPECT_FALSE(GetProgressDialogList().Contains(&off));
        off.SetTotal(500); // kept even without a window
        // Advance skips completed_ when there is no window, so GetCompleted stays 0 here.
        off.Advance(100);
        off.Start();
        EXPECT_EQ(off.GetTotal(), 500u);
        EXPECT_EQ(off.HasUserCancelled(), FALSE);

        CProgressDialog forced(TRUE, FALSE);
        EXPECT_TRUE(forced.HasDialog());
        EXPECT_TRUE(GetProgressDialogList().Contains(&forced));
        // The flag form always plays the transfer animation.
        EXPECT_EQ(windows.Last()->animation, ProgressAnimation::Transfer);
    }
    progressUsed_ = TRUE;
    CProgressDialog on(FALSE, FALSE);
    EXPECT_TRUE(on.HasDialog());
    // There are two windows, from forced and from on; off made none.
    EXPECT_EQ(windows.Count(), 2u);
}

// Neither key holds ProgressUsed: optional dialogs stay off, forced ones
// are shown.
TEST(ProgressUsedSettingTest, MissingSettingMeansNoOptionalDialog) {
    paths::testing::TempRoot root;
    // With the source cleared, IsProgressUsed reads the settings store, which this test expects to
    // answer 0.
    SetProgressUsedSource({});
    FakeProgressWindows windows;
    CProgressDialog optional(FALSE, FALSE);
    EXPECT_FALSE(optional.HasDialog());
    EXPECT_EQ(GetProgressDialogList().Count(), 0u);
    CProgressDialog forced(TRUE, FALSE);
    EXPECT_TRUE(forced.HasDialog());
}

TEST_F(ProgressDialogTest, AnimationFormPicksClipOrNoDialog) {
    struct Case {
        int animation;
        bool hasDialog;
        ProgressAnimation clip;
    };
    // The values 2 and -1 are cast into the enum and match neither branch, so no window is made
    // and clip is not checked.
    const Case cases[] = {{0, true, ProgressAnimation::Transfer},
                          {1, true, ProgressAnimation::FolderSync},
                          {2, false, {}},
                          {-1, false, {}}};
    for (const Case& c : cases) {
        // A fresh factory per case, so Last is this case's window.
        FakeProgressWindows windows;
        CProgressDialog d(static_cast<ProgressDialogAnimation>(c.animation), TRUE);
        EXPECT_EQ(d.HasDialog(), c.hasDialog) << c.animation;
        EXPECT_EQ(GetProgressDialogList().Contains(&d), c.hasDialog) << c.animation;
        if (c.hasDialog) {
            EXPECT_EQ(windows.Last()->animation, c.clip);
        }
    }
}

TEST_F(ProgressDialogTest, FailingWindowMeansNoDialog) {
    FakeProgressWindows windows(/*failing=*/true);
    CProgressDialog d(ProgressDialogAnimation::FolderSync, TRUE);
    EXPECT_FALSE(d.HasDialog());
    EXPECT_EQ(GetProgressDialogList().Count(), 0u);
    d.Advance(5);
    d.Complete();
    EXPECT_EQ(d.HasUserCancelled(), FALSE);
}

TEST_F(ProgressDialogTest, DrivesTheWindowAndDoesNotClampProgress) {
    FakeProgressWindows windows;
    {
        CProgressDialog d(ProgressDialogAnimation::FolderSync, TRUE);
        d.SetTotal(2000);
        d.Start();
        d.SetTitle("Kestrune - Synchronizing ...");
        d.SetLine(1, "Synchronizing folders ... ");
        d.Advance(1000);
        d.Advance(1000);
        d.Advance(1000);
        // The window shows 7 against the stored total, but completed_ stays 3000, as the next
        // check shows.
        d.SetProgress(7);
        EXPECT_EQ(d.GetCompleted(), 3000u);
        d.Complete();
        d.Stop();
    }
    auto rec = windows.Last();
    // Advance sends 1000, 2000 and 3000 against 2000, and Complete sends 2000/2000. 300 is
    // FolderSync's enumerator value. Stop appears twice: once from the explicit call and once from
    // the destructor.
    EXPECT_EQ(rec->Calls(),
              (std::vector<std::string>{
                  "SetAnimation 300", "Start marquee", "SetTitle Kestrune - Synchronizing ...",
                  "SetLine 1 Synchronizing folders ... ", "SetProgress 1000/2000",
                  "SetProgress 2000/2000", "SetProgress 3000/2000", "SetProgress 7/2000",
                  "SetProgress 2000/2000", "Stop", "Stop"}));
    // The dialog's scope ended and its window was destroyed, but windows still holds the record.
    EXPECT_TRUE(rec->destroyed);
    EXPECT_EQ(GetProgressDialogList().Count(), 0u);
}

TEST_F(ProgressDialogTest, CancelInAnyDialogIsSeenUntilThatDialogGoes) {
    FakeProgressWindows windows;
    CProgressDialog first(ProgressDialogAnimation::Transfer, FALSE);
    EXPECT_EQ(IsAnyProgressDialogCancelled(), FALSE);
    {
        CProgressDialog second(ProgressDialogAnimation::FolderSync, TRUE);
        CProgressDialog off(FALSE, FALSE); // no window, never counts
        // At(1) is second's record: off made no window, so there are only two records.
        windows.At(1)->Cancel();
        EXPECT_EQ(second.HasUserCancelled(), TRUE);
        EXPECT_EQ(first.HasUserCancelled(), FALSE);
        EXPECT_EQ(IsAnyProgressDialogCancelled(), TRUE);
        EXPECT_EQ(IsAnyProgressDialogCancelled(GetProgressDialogList()), TRUE);
    }
    // Leaving the scope unlisted second, so its cancel no longer counts.
    EXPECT_EQ(IsAnyProgressDialogCancelled(), FALSE);
}

TEST_F(ProgressDialogTest, ListKeepsOneEntryPerDialog) {
    FakeProgressWindows windows;
    CProgressDialog d(ProgressDialogAnimation::Transfer, FALSE);
    AddProgressDialog(GetProgressDialogList(), &d);
    AddProgressDialog(GetProgressDialogList(), &d);
    EXPECT_EQ(GetProgressDialogList().Count(), 1u);
    RemoveProgressDialog(GetProgressDialogList(), &d);
    RemoveProgressDialog(GetProgressDialogList(), &d); // not listed: nothing
    EXPECT_EQ(GetProgressDialogList().Count(), 0u);
}

TEST_F(ProgressDialogTest, CloseAllCompletesStopsAndForgetsEveryDialog) {
    FakeProgressWindows windows;
    CProgressDialog a(ProgressDialogAnimation::Transfer, FALSE);
    CProgressDialog b(ProgressDialogAnimation::FolderSync, TRUE);
    a.SetTotal(10);
    b.SetTotal(20);
    // CloseAll sends each dialog SetProgress total/total and then Stop, so those are the last two
    // calls of each record.
    CloseAllProgressDialogs();
    EXPECT_EQ(GetProgressDialogList().Count(), 0u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto calls = windows.At(i)->Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], i == 0 ? "SetProgress 10/10" : "SetProgress 20/20");
        EXPECT_EQ(calls.back(), "Stop");
    }
    // A dialog taken out of the list no longer counts, and its owner still
    // destroys it without harm.
    windows.At(0)->Cancel();
    EXPECT_EQ(IsAnyProgressDialogCancelled(), FALSE);
}

TEST_F(ProgressDialogTest, ListSurvivesDialogsComingAndGoingOnManyThreads) {
    FakeProgressWindows windows;
    progressUsed_ = TRUE;
    std::atomic<bool> stop{false};
    std::vector<std::thread> owners;
    for (int t = 0; t < 4; ++t) {
        owners.emplace_back([t] {
            for (int i = 0; i < 300; ++i) {
                // Even-numbered threads force their dialogs and odd ones rely on progressUsed_
                // being TRUE, so every iteration makes a window.
                CProgressDialog d(t % 2 == 0 ? TRUE : FALSE, FALSE);
                d.SetTotal(100);
                d.Start();
                d.Advance(50);
                d.SetLine(1, "file");
                d.Complete();
            }
        });
    }
    // Closes and polls the list while the owners keep adding and removing dialogs, which tests the
    // single lock against concurrent destructors.
    std::thread closer([&] {
        while (!stop) {
            CloseAllProgressDialogs();
            (void)IsAnyProgressDialogCancelled();
        }
    });
    for (auto& o : owners) {
        o.join();
    }
    stop = true;
    closer.join();
    EXPECT_EQ(GetProgressDialogList().Count(), 0u);
    // 4 threads × 300 dialogs, one window each, gives 1200 records.
    EXPECT_EQ(windows.Count(), 1200u);
}

} // namespace
} // namespace kestrune
