/*
 * Holds each log text as a constant character array, grouped by the part of the feed that writes
 * it: the service manager, the Exchange export, the POP3 and image feeds, and the sync monitor.
 * Each text starts with its level word, which the log writes right after the time stamp. Texts
 * with a %s are format strings and go to the log's Write with one C string after them; the others
 * are passed alone.
 */
#pragma once
// Every line the mail feed writes to its service log, as the feed's users
// know them (spellings kept, they are what people search the log for).
// A "%s" takes the argument given with the line.

namespace kestrune::mpipe::msg {

// Service manager
inline constexpr char kBaseStarting[] = "INFO: Sync Base Service starting...";
inline constexpr char kBaseStopping[] = "INFO: Sync Base Service stopping...";
inline constexpr char kStoppingService[] = "INFO: Stopping service on folder %s";
inline constexpr char kStartingService[] = "INFO: Starting Sync Service on folder %s";
// The service of one folder and the main service report their end with separate texts, and only
// the first names a folder.
inline constexpr char kServiceTerminated[] = "ERROR: Sync Service for folder %s terminated";
inline constexpr char kMainServiceTerminated[] = "ERROR: Main Sync Service terminated.";
inline constexpr char kDriveNotMounted[] = "ERROR: Drive not mounted.";
inline constexpr char kFolderMissing[] =
    "WARN: Folder to be synchronized is not existing, will be ignored.";

// Exchange export
inline constexpr char kExchangeCreated[] = "INFO: EXCHANGE Created sync process...";
inline constexpr char kExchangeInitOk[] = "INFO: EXCHANGE Initialization sucessful.";
inline constexpr char kExchangeSyncing[] = "INFO: EXCHANGE Sync messages...";
inline constexpr char kExchangeDirFailed[] = "ERROR: EXCHANGE Failed to create directory %s";
inline constexpr char kExchangeAttachFailed[] = "ERROR: EXCHANGE Failed to save attachment %s";
inline constexpr char kExchangeFileFailed[] = "ERROR: EXCHANGE Failed to create message file %s";
inline constexpr char kExchangeProblem[] = "ERROR: EXCHANGE Problem catched with %s";
inline constexpr char kExchangeLastSync[] = "INFO: EXCHANGE Last sync time of %s";
inline constexpr char kExchangeBroken[] = "ERROR: EXCHANGE Sync broken.";

// POP3 feed
inline constexpr char kPop3Created[] = "INFO: POP3 Created sync process...";
inline constexpr char kPop3Syncing[] = "INFO: POP3 Syncing messages...";
inline constexpr char kPop3Starting[] = "INFO: POP3 Starting Synchronization";
inline constexpr char kPop3NoLayer[] = "ERROR: POP3 Cannot create communication layer.";
inline constexpr char kPop3Finished[] = "INFO: POP3 Finished.";
inline constexpr char kPop3LastSync[] = "INFO: POP3 Last sync time of %s";
inline constexpr char kPop3Broken[] = "ERROR: POP3 Sync broken.";

// Image feed
inline constexpr char kImageCreated[] = "INFO: GIMAGE Created sync process...";
// Unlike the POP3 text for the same failure, this one is logged at FATAL level.
inline constexpr char kImageNoLayer[] = "FATAL: GIMAGE Cannot create communication layer.";
inline constexpr char kImageLastSync[] = "INFO: GIMAGE Last sync time of %s";
// None of the three Broken texts takes an argument, while each feed's Last sync text takes one.
inline constexpr char kImageBroken[] = "ERROR: GIMAGE Sync broken.";

// Sync Monitor
inline constexpr char kMonitorUpdateStopped[] = "ERROR: Sync Monitor Update Service stopped.";
// Both Unknown texts take no argument, so the line does not name the process or state that was
// met.
inline constexpr char kUnknownProcess[] = "ERROR: Unknown sync process.";
inline constexpr char kUnknownState[] = "ERROR: Unknown sync state.";

} // namespace kestrune::mpipe::msg
