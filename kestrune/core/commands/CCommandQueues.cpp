#include "kestrune/core/commands/CCommandQueues.h"

#include <algorithm>
#include <cstring>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/status/FileCommandTraits.h"

namespace kestrune {

CCommandQueues::CCommandQueues(std::recursive_mutex* engineLock) : engineLock_(engineLock) {}

CCommandQueues::~CCommandQueues() = default;

namespace {

bool SameItem(const std::unique_ptr<IFileCommand>& a, const std::unique_ptr<IFileCommand>& b) {
    return CFileCommandPathTraits::CompareElements<IFileCommand>(a.get(), b.get());
}

bool SameClass(const IFileCommand& a, const IFileCommand& b) {
    return std::strcmp(a.GetClassName(), b.GetClassName()) == 0;
}

} // namespace

void CCommandQueues::QueueEaUpdate(std::unique_ptr<IFileCommand> command) {
    if (!command) {
        return;
    }
    std::deque<std::unique_ptr<IFileCommand>> replaced; // destroyed unlocked
    {
        std::lock_guard lock(mutex_);
        for (auto it = eaQueue_.begin(); it != eaQueue_.end();) {
            if (SameItem(*it, command)) {
                replaced.push_back(std::move(*it));
                it = eaQueue_.erase(it);
            } else {
                ++it;
            }
        }
        eaQueue_.push_back(std::move(command));
    }
}

std::unique_ptr<IFileCommand> CCommandQueues::TakeEaUpdate(const std::string& localPath) {
    std::lock_guard lock(mutex_);
    // At most one waits per item: a newer record replaces the older.
    for (auto it = eaQueue_.begin(); it != eaQueue_.end(); ++it) {
        if (*it && (*it)->GetPath() == localPath) {
            std::unique_ptr<IFileCommand> taken = std::move(*it);
            eaQueue_.erase(it);
            return taken;
        }
    }
    return nullptr;
}

void CCommandQueues::QueueFileCommand(std::unique_ptr<IFileCommand> command, SameWork sameWork) {
    if (!command) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (sameWork != nullptr) {
        for (const auto& waiting : fileQueue_) {
            if (SameClass(*waiting, *command) && sameWork(waiting.get(), command.get())) {
                return; // the waiting one does it: command is dropped
            }
        }
    }
    fileQueue_.push_back(std::move(command));
}

BOOL CCommandQueues::RunOne(IFileCommand& command) {
    if (engineLock_ == nullptr) {
        return command.Run();
    }
    std::lock_guard engine(*engineLock_);
    return command.Run();
}

void CCommandQueues::ProcessCommands() {
    // Record writes: take the whole queue, run it without the queue lock and
    // put the survivors back in front of whatever was queued meanwhile.
    std::deque<std::unique_ptr<IFileCommand>> records;
    {
        std::lock_guard lock(mutex_);
        records.swap(eaQueue_);
    }
    std::deque<std::unique_ptr<IFileCommand>> survivors;
    for (auto& command : records) {
        BOOL done = FALSE;
        try {
            done = RunOne(*command);
        } catch (...) {
            // Kept, and tried again at the next pass like any write that
            // could not be done yet.
            CApplicationLog::Instance().Write("ERRORX: ProcessCommands: %s",
                                              command->GetClassName());
        }
        if (done) {
            command.reset();
        } else {
            survivors.push_back(std::move(command));
        }
    }
    if (!survivors.empty()) {
        std::lock_guard lock(mutex_);
        // A record queued meanwhile for the same item replaces the survivor.
        std::deque<std::unique_ptr<IFileCommand>> kept;
        for (auto& survivor : survivors) {
            const bool newer = std::any_of(eaQueue_.begin(), eaQueue_.end(),
                                           [&](const auto& q) { return SameItem(q, survivor); });
            if (newer) {
                records.push_back(std::move(survivor)); // destroyed below, unlocked
            } else {
                kept.push_back(std::move(survivor));
            }
        }
        for (auto& queued : eaQueue_) {
            kept.push_back(std::move(queued));
        }
        eaQueue_.swap(kept);
    }
    records.clear();
    survivors.clear();

    // One file command per pass.
    std::unique_ptr<IFileCommand> command;
    {
        std::lock_guard lock(mutex_);
        if (fileQueue_.empty()) {
            return;
        }
        command = std::move(fileQueue_.front());
        fileQueue_.pop_front();
    }
    BOOL done = FALSE;
    try {
        done = RunOne(*command);
    } catch (...) {
        // A command that throws would throw again at every pass: dropped.
        CApplicationLog::Instance().Write("ERRORX: ProcessCommands: %s", command->GetClassName());
        done = TRUE;
    }
    if (!done) {
        std::lock_guard lock(mutex_);
        fileQueue_.push_back(std::move(command));
    }
}

std::size_t CCommandQueues::EaUpdateCount() const {
    std::lock_guard lock(mutex_);
    return eaQueue_.size();
}

std::size_t CCommandQueues::FileCommandCount() const {
    std::lock_guard lock(mutex_);
    return fileQueue_.size();
}

} // namespace kestrune
