#pragma once
// The state every sync service shows in the Sync Monitor, and its kind.
#include <cstdint>

namespace kestrune::mpipe {

enum class SyncState : std::int32_t {
    Running = 0,
    WaitingOk = 1,
    WaitingError = 2,
    WaitingLogonError = 3,
    Waiting = 4,
    Stopped = 5,
};

enum class SyncServiceType : std::int32_t {
    Pop3 = 0,
    Exchange = 1,
    Image = 2,
};

// The monitor's texts; nullptr for a value outside the table.
const char* SyncStateText(SyncState state);
const char* SyncServiceTypeText(SyncServiceType type);

} // namespace kestrune::mpipe
