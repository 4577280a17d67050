/*
 * Maps states and service types to the texts the Sync Monitor shows; a value outside the enums
 * falls past the switch and yields nullptr.
 */
#include "kestrunempipe/sync/SyncState.h"

namespace kestrune::mpipe {

const char* SyncStateText(SyncState state) {
    switch (state) {
    case SyncState::Running:
        return "Running...";
    case SyncState::WaitingOk:
        return "Waiting, last run Okay";
    case SyncState::WaitingError:
        return "Waiting, last run with Error";
    case SyncState::WaitingLogonError:
        return "Waiting, last run with Logon Error";
    case SyncState::Waiting:
        return "Waiting...";
    case SyncState::Stopped:
        return "Stopped";
    }
    // Reached only for a value cast from an integer outside the enum, such as 6.
    return nullptr;
}

const char* SyncServiceTypeText(SyncServiceType type) {
    switch (type) {
    case SyncServiceType::Pop3:
        return "POP3 Mail";
    case SyncServiceType::Exchange:
        return "Exchange Mail";
    case SyncServiceType::Image:
        return "GImage";
    }
    return nullptr;
}

} // namespace kestrune::mpipe
