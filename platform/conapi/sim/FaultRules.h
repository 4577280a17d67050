#pragma once
// Fault injection rules of the simulated phones, one per line of a "faults"
// file (the phone's own, or the one beside all phones for every phone and
// the device-manager calls). "#" starts a comment.
//
//   fail FUNCTION [path=GLOB] [nth=N] [times=N] [code=0xHEX]
//       the call fails with code (default ECONA_FAILED). Calls of FUNCTION
//       whose phone path matches GLOB (case-insensitive, "*" and "?") are
//       counted from 1: nth alone fails only the Nth, times alone the first
//       N, both the N calls from the nth on, neither every call.
//   stall FUNCTION [path=GLOB] [nth=N] [times=N] [seconds=S]
//       the calls the same options pick wait S seconds (default 60, at
//       most 600) and then run as usual: a test can end the caller in the
//       middle of a sequence of calls. As its wait begins, each such call
//       adds a line "FUNCTION SUBJECT" to the file "stalled" beside the
//       rules' file.
//   memory-full-at K [partial]   a write to the phone stops at byte K with
//                                ECONA_MEMORY_FULL; "partial" keeps the K bytes
//   disconnect-at K [partial]    a transfer stops at byte K, the phone is
//                                detached, ECONA_CONNECTION_LOST
//   ignore-cancel                CONACancel is accepted but has no effect
//   throttle BYTES_PER_SECOND    transfers run no faster than this
//   no-progress                  copies send no progress notifications
//   list-error-after K [code=0xHEX]  a listing fails after K entries
//                                (default ECONA_UNKNOWN_ERROR_DEVICE)
//   added-status N               OnDeviceAdded reports status N instead of 1
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::conasim {

struct FailRule {
    std::string function;
    std::string pathGlob;    // empty: any path
    std::uint32_t nth = 0;   // 0: not given
    std::uint32_t times = 0; // 0: not given
    std::uint32_t code = 0;
    std::uint32_t stallSeconds = 0; // a stall rule: the call waits, then runs
};

struct FaultSet {
    std::vector<FailRule> fails;
    std::optional<std::uint64_t> memoryFullAt;
    bool memoryFullPartial = false;
    std::optional<std::uint64_t> disconnectAt;
    bool disconnectPartial = false;
    bool ignoreCancel = false;
    std::uint64_t throttle = 0; // bytes per second; 0 = unlimited
    bool noProgress = false;
    std::optional<std::uint32_t> listErrorAfter;
    std::uint32_t listErrorCode = 0;
    std::optional<std::uint32_t> addedStatus;
};

// Adds one rule line to set; false with *error when the line is not a rule.
// Blank lines and comments are accepted and change nothing.
bool ParseFaultLine(const std::string& line, FaultSet* set, std::string* error);

// Parses a whole file; lines that are not rules are reported in *errors and skipped.
FaultSet ParseFaults(const std::string& text, std::vector<std::string>* errors = nullptr);

// Merges b into a (b's fail rules appended, b's other settings win).
void MergeFaults(FaultSet* a, const FaultSet& b);

// Whether call number n (from 1) of a matching function fails by rule r.
bool FailRuleHits(const FailRule& r, std::uint32_t n);

// Case-insensitive glob with "*" and "?"; "\" is an ordinary character.
bool GlobMatch(const std::string& glob, const std::string& text);

} // namespace kestrune::conasim
