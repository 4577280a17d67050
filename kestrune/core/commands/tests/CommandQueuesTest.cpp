#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/core/commands/CCommandQueues.h"
#include "kestrune/core/status/FileCommandTraits.h"

namespace kestrune {
namespace {

// A command that records its runs in a shared journal and is done after a
// given number of runs (0: never). Its path is its name unless given.
class ScriptedCommand : public IFileCommand {
public:
    ScriptedCommand(std::string name, std::vector<std::string>* journal, int doneAfter = 1,
                    std::function<void()> during = {})
        : name_(std::move(name)), journal_(journal), doneAfter_(doneAfter),
          during_(std::move(during)) {}
    ~ScriptedCommand() override { journal_->push_back("~" + name_); }

    std::string GetPath() const override { return path_ ? *path_ : name_; }
    ScriptedCommand& WithPath(std::string path) {
        path_ = std::move(path);
        return *this;
    }

    BOOL Execute() override {
        journal_->push_back(name_);
        if (during_) {
            during_();
        }
        ++runs_;
        return doneAfter_ != 0 && runs_ >= doneAfter_ ? TRUE : FALSE;
    }

private:
    std::string name_;
    std::optional<std::string> path_;
    std::vector<std::string>* journal_;
    int doneAfter_;
    int runs_ = 0;
    std::function<void()> during_;
};

using Journal = std::vector<std::string>;

TEST(CommandQueuesTest, OneFileCommandPerPassAndNotDoneGoesToTheBack) {
    Journal j;
    CCommandQueues q;
    q.QueueFileCommand(std::make_unique<ScriptedCommand>("a", &j, 2));
    q.QueueFileCommand(std::make_unique<ScriptedCommand>("b", &j));
    q.QueueFileCommand(std::make_unique<ScriptedCommand>("c", &j));
    for (int i = 0; i < 4; ++i) {
        q.ProcessCommands();
    }
    EXPECT_EQ(j, (Journal{"a", "b", "~b", "c", "~c", "a", "~a"}));
    EXPECT_EQ(q.FileCommandCount(), 0u);
    q.ProcessCommands(); // empty queues: nothing happens
    EXPECT_EQ(j.size(), 7u);
}

TEST(CommandQueuesTest, RecordQueueRunsAllAndKeepsTheStuckOnesInOrder) {
    Journal j;
    CCommandQueues q;
    q.QueueEaUpdate(std::make_unique<ScriptedCommand>("never", &j, 0));
    q.QueueEaUpdate(std::make_unique<ScriptedCommand>("one", &j));
    q.QueueEaUpdate(std::make_unique<ScriptedCommand>("second", &j, 2));
    q.ProcessCommands();
    EXPECT_EQ(j, (Journal{"never", "one", "~one", "second"}));
    j.clear();
    q.ProcessCommands();
    EXPECT_EQ(j, (Journal{"never", "second", "~second"}));
    EXPECT_EQ(q.EaUpdateCount(), 1u);
}

// Commands queued while one runs keep their order behind those already
// waiting, and the queue lock is free during a run (or queueing from inside
// a command would deadlock).
TEST(CommandQueuesTest, CommandsQueuedDuringARunKeepTheirOrder) {
    Journal j;
    CCommandQueues q;
    bool queuedLate = false;
    q.QueueEaUpdate(std::make_unique<ScriptedCommand>("stuck", &j, 0, [&] {
        if (!queuedLate) {
            queuedLate = true;
            q.QueueEaUpdate(std::make_unique<ScriptedCommand>("late", &j, 0));
        }
    }));
    bool queuedXY = false;
    q.QueueFileCommand(std::make_unique<ScriptedCommand>("retry", &j, 2, [&] {
        if (!queuedXY) {
            queuedXY = true;
            q.QueueFileCommand(std::make_unique<ScriptedCommand>("x", &j));
            q.QueueFileCommand(std::make_unique<ScriptedCommand>("y", &j));
        }
    }));
    q.ProcessCommands();
    EXPECT_EQ(j, (Journal{"stuck", "retry"}));
    j.clear();
    q.ProcessCommands(); // record queue: stuck before late; file queue: x first
    EXPECT_EQ(j, (Journal{"stuck", "late", "x", "~x"}));
    j.clear();
    q.ProcessCommands();
    q.ProcessCommands();
    EXPECT_EQ(j, (Journal{"stuck", "late", "y", "~y", "stuck", "late", "retry", "~retry"}));
}

std::unique_ptr<ScriptedCommand> At(std::string name, std::string path, Journal* j,
                                    int doneAfter = 1) {
    auto command = std::make_unique<ScriptedCommand>(std::move(name), j, doneAfter);
    command->WithPath(std::move(path));
    return command;
}

// A newer record for an item replaces the one still waiting for it, also
// when it is queued while the older one runs; records of other items stay.
TEST(CommandQueuesTest, ANewerRecordForTheSameItemReplacesTheWaitingOne) {
    Journal j;
    CCommandQueues q;
    q.QueueEaUpdate(At("old", "X:\\P\\a", &j, 0));
    q.QueueEaUpdate(At("other", "X:\\P\\b", &j, 0));
    q.QueueEaUpdate(At("new", "X:\\P\\a", &j, 0));
    EXPECT_EQ(j, (Journal{"~old"}));
    q.ProcessCommands();
    EXPECT_EQ(j, (Journal{"~old", "other", "new"}));
    j.clear();

    bool queued = false;
    auto running = std::make_unique<ScriptedCommand>("running", &j, 0, [&] {
        if (!queued) {
            queued = true;
            q.QueueEaUpdate(At("newest", "X:\\P\\c", &j, 0));
        }
    });
    running->WithPath("X:\\P\\c");
    q.QueueEaUpdate(std::move(running));
    q.ProcessCommands();
    EXPECT_EQ(j, (Journal{"other", "new", "running", "~running"}));
    EXPECT_EQ(q.EaUpdateCount(), 3u);
}

// With a rule of sameness, a file command doing the same work as one of
// its class still waiting is dropped; one already running does not count.
TEST(CommandQueuesTest, SameWorkWaitingDropsTheNewFileCommand) {
    Journal j;
    CCommandQueues q;
    const auto same = &CFileCommandTraits::CompareElements<IFileCommand>;
    q.QueueFileCommand(At("sync", "", &j), same);
    q.QueueFileCommand(At("sync again", "", &j), same);
    EXPECT_EQ(j, (Journal{"~sync again"}));
    EXPECT_EQ(q.FileCommandCount(), 1u);
    q.QueueFileCommand(At("other folder", "\\P\\C:\\b", &j), same);
    q.QueueFileCommand(At("without the rule", "", &j));
    q.QueueFileCommand(At("with the rule", "\\P\\C:\\b", &j));
    EXPECT_EQ(q.FileCommandCount(), 4u); // the rule is the newcomer's
    q.ProcessCommands();
    EXPECT_EQ(j, (Journal{"~sync again", "sync", "~sync"}));
    q.QueueFileCommand(At("after the run", "", &j), same); // "without the rule" waits
    EXPECT_EQ(q.FileCommandCount(), 3u);
}

TEST(CommandQueuesTest, ARunHoldsTheEngineLock) {
    std::recursive_mutex engine;
    Journal j;
    CCommandQueues q(&engine);
    std::atomic<bool> heldDuringRun{false};
    q.QueueFileCommand(std::make_unique<ScriptedCommand>("a", &j, 1, [&] {
        std::thread probe([&] { heldDuringRun = !engine.try_lock(); });
        probe.join();
    }));
    q.ProcessCommands();
    EXPECT_TRUE(heldDuringRun);
    EXPECT_TRUE(engine.try_lock()); // released afterwards
    engine.unlock();
}

class ThrowingCommand : public IFileCommand {
public:
    explicit ThrowingCommand(int* runs) : runs_(runs) {}
    BOOL Execute() override {
        ++*runs_;
        throw std::runtime_error("boom");
    }

private:
    int* runs_;
};

TEST(CommandQueuesTest, ThrowingCommandsDoNotStopThePass) {
    int recordRuns = 0;
    int fileRuns = 0;
    Journal j;
    CCommandQueues q;
    q.QueueEaUpdate(std::make_unique<ThrowingCommand>(&recordRuns));
    q.QueueEaUpdate(std::make_unique<ScriptedCommand>("after", &j));
    q.QueueFileCommand(std::make_unique<ThrowingCommand>(&fileRuns));
    q.QueueFileCommand(std::make_unique<ScriptedCommand>("next", &j));
    q.ProcessCommands();
    q.ProcessCommands();
    EXPECT_EQ(recordRuns, 2); // a record write is retried
    EXPECT_EQ(fileRuns, 1);   // a file command that throws is dropped
    EXPECT_EQ(j, (Journal{"after", "~after", "next", "~next"}));
}

TEST(CommandQueuesTest, QueuedCommandsDieWithTheQueues) {
    Journal j;
    {
        CCommandQueues q;
        q.QueueEaUpdate(std::make_unique<ScriptedCommand>("r", &j));
        q.QueueFileCommand(std::make_unique<ScriptedCommand>("f", &j));
    }
    std::sort(j.begin(), j.end());
    EXPECT_EQ(j, (Journal{"~f", "~r"}));
}

} // namespace
} // namespace kestrune
