#pragma once
// The two command queues of the engine, owning their commands:
//  - the record queue (CFileUpdateEaCommand): each pass runs every command in
//    order and keeps those not done, in their order, ahead of anything queued
//    meanwhile;
//  - the file-command queue: each pass runs only its first command, which
//    goes to the back of the queue when it is not done, so between two
//    driver requests at most one refresh or upload runs.
// Only the request thread processes; any thread may queue. The queue lock is
// a leaf lock and is never held while a command runs, since a command may
// take long and may queue further commands. While a command runs, the engine
// lock (when one is given) is held.
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "kestrune/core/commands/IFileCommand.h"

namespace kestrune {

class CCommandQueues {
public:
    explicit CCommandQueues(std::recursive_mutex* engineLock = nullptr);
    // Destroys every command still queued.
    ~CCommandQueues();

    CCommandQueues(const CCommandQueues&) = delete;
    CCommandQueues& operator=(const CCommandQueues&) = delete;

    // Appends a record command (CFileUpdateEaCommand) to the record queue.
    // A record command still waiting for the same item (the same path,
    // CFileCommandPathTraits) is dropped: the newer record replaces it, so
    // an older record never lands after it.
    void QueueEaUpdate(std::unique_ptr<IFileCommand> command);
    // Takes out of the record queue the record command waiting for the
    // item at localPath (its GetPath), if any, and hands it over: its item
    // will not come (the driver could not make it), so the record must not
    // land on whatever takes the name later.
    std::unique_ptr<IFileCommand> TakeEaUpdate(const std::string& localPath);
    // Whether two commands do the same work (CFileCommandTraits'
    // CompareElements, for one).
    using SameWork = bool (*)(const IFileCommand*, const IFileCommand*);
    // Appends command to the file-command queue. With sameWork, a command
    // of the same class still waiting that does the same work keeps its
    // place and command is dropped.
    void QueueFileCommand(std::unique_ptr<IFileCommand> command, SameWork sameWork = nullptr);

    // Runs the queues once.
    void ProcessCommands();

    std::size_t EaUpdateCount() const;
    std::size_t FileCommandCount() const;

private:
    BOOL RunOne(IFileCommand& command);

    std::recursive_mutex* engineLock_;
    mutable std::mutex mutex_; // the queue lock
    std::deque<std::unique_ptr<IFileCommand>> eaQueue_;
    std::deque<std::unique_ptr<IFileCommand>> fileQueue_;
};

} // namespace kestrune
