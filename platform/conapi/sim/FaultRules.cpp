/*
 * Turns fault rule text into a FaultSet and answers the questions asked when calls are made.
 * ParseFaults reads rules line by line through ParseFaultLine. A bad line is reported with its
 * number and skipped, and the lines around it still apply. MergeFaults lays one set over another,
 * where nonzero values win and flags combine. FailRuleHits decides whether the Nth call of a
 * function is picked, and GlobMatch whether a phone path fits a rule's pattern.
 */
#include "platform/conapi/sim/FaultRules.h"

#include "platform/conapi/ConaResultCodes.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace kestrune::conasim {

namespace {

// Base 0 reads "0x10" as hex, "010" as octal and "10" as decimal. The used == size test refuses
// trailing text such as "5x". stoull would accept "-1" by wrapping, so the leading '-' is refused
// separately.
bool ParseNumber(const std::string& s, std::uint64_t* out) {
    if (s.empty())
        return false;
    std::size_t used = 0;
    try {
        *out = std::stoull(s, &used, 0);
    } catch (const std::logic_error&) { // no number, or out of range
        // std::logic_error covers both invalid_argument and out_of_range.
        return false;
    }
    return used == s.size() && s[0] != '-';
}

bool ParseU32(const std::string& s, std::uint32_t* out) {
    std::uint64_t n = 0;
    if (!ParseNumber(s, &n) || n > 0xFFFFFFFFull)
        return false;
    *out = static_cast<std::uint32_t>(n);
    return true;
}

// The error pointer may be null, as ParseFaults never passes one.
bool Fail(std::string* error, const std::string& what) {
    if (error)
        *error = what;
    return false;
}

} // namespace

bool ParseFaultLine(const std::string& line, FaultSet* set, std::string* error) {
    std::string text = line;
    // Everything from the first '#' is dropped, so no rule value can contain '#'.
    if (const auto hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    // A blank or comment-only line succeeds and changes nothing.
    if (words.empty())
        return true;
    const std::string& kind = words[0];
    // Matches "key=" only at the start of the word. "path=" gives an empty value.
    auto option = [&](std::size_t i, const std::string& key, std::string* value) {
        if (words[i].rfind(key + "=", 0) != 0)
            return false;
        *value = words[i].substr(key.size() + 1);
        return true;
    };
    if (kind == "fail" || kind == "stall") {
        if (words.size() < 2)
            return Fail(error, kind + " needs a function name");
        const bool stall = kind == "stall";
        FailRule r;
        r.function = words[1];
        r.code = stall ? 0 : ECONA_FAILED;
        r.stallSeconds = stall ? 60 : 0;
        // Options may come in any order; a repeated one keeps its last value.
        for (std::size_t i = 2; i < words.size(); ++i) {
            std::string v;
            if (option(i, "path", &v)) {
                r.pathGlob = v;
            } else if (option(i, "nth", &v)) {
                if (!ParseU32(v, &r.nth) || r.nth == 0)
                    return Fail(error, "nth must be a number from 1");
            } else if (option(i, "times", &v)) {
                if (!ParseU32(v, &r.times) || r.times == 0)
                    return Fail(error, "times must be a number from 1");
            } else if (!stall && option(i, "code", &v)) {
                if (!ParseU32(v, &r.code))
                    return Fail(error, "code must be a 32-bit number");
            } else if (stall && option(i, "seconds", &v)) {
                if (!ParseU32(v, &r.stallSeconds) || r.stallSeconds == 0 || r.stallSeconds > 600)
                    return Fail(error, "seconds must be a number from 1 to 600");
            } else {
                return Fail(error, "unknown option \"" + words[i] + "\" of " + kind);
            }
        }
        // Rules are appended, so identical lines give identical rules that each apply.
        set->fails.push_back(r);
        return true;
    }
    if (kind == "memory-full-at" || kind == "disconnect-at") {
        std::uint64_t k = 0;
        if (words.size() < 2 || !ParseNumber(words[1], &k))
            return Fail(error, kind + " needs a byte count");
        bool partial = false;
        if (words.size() == 3 && words[2] == "partial")
            partial = true;
        else if (words.size() > 2)
            return Fail(error, kind + " takes only \"partial\" after the byte count");
        // A later line replaces the earlier value in the same set. A byte count of 0 is stored,
        // but MergeFaults treats 0 as unset.
        if (kind == "memory-full-at") {
            set->memoryFullAt = k;
            set->memoryFullPartial = partial;
        } else {
            set->disconnectAt = k;
            set->disconnectPartial = partial;
        }
        return true;
    }
    if (kind == "ignore-cancel" || kind == "no-progress") {
        if (words.size() != 1)
            return Fail(error, kind + " takes no arguments");
        (kind == "ignore-cancel" ? set->ignoreCancel : set->noProgress) = true;
        return true;
    }
    if (kind == "throttle") {
        if (words.size() != 2 || !ParseNumber(words[1], &set->throttle))
            return Fail(error, "throttle needs bytes per second");
        return true;
    }
    if (kind == "list-error-after") {
        std::uint32_t k = 0;
        if (words.size() < 2 || !ParseU32(words[1], &k))
            return Fail(error, "list-error-after needs an entry count");
        std::uint32_t code = ECONA_UNKNOWN_ERROR_DEVICE;
        for (std::size_t i = 2; i < words.size(); ++i) {
            std::string v;
            // Every word after the count must be code=; a repeated code keeps the last value.
            if (!option(i, "code", &v) || !ParseU32(v, &code))
                return Fail(error, "list-error-after takes only code=0xHEX");
        }
        set->listErrorAfter = k;
        set->listErrorCode = code;
        return true;
    }
    if (kind == "added-status") {
        std::uint32_t n = 0;
        if (words.size() != 2 || !ParseU32(words[1], &n))
            return Fail(error, "added-status needs a number");
        set->addedStatus = n;
        return true;
    }
    return Fail(error, "unknown rule \"" + kind + "\"");
}

FaultSet ParseFaults(const std::string& text, std::vector<std::string>* errors) {
    FaultSet set;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string error;
        if (!ParseFaultLine(line, &set, &error) && errors)
            errors->push_back("line " + std::to_string(number) + ": " + error);
    }
    return set;
}

// b's fail rules follow a's. Scalar values in b replace a's only when nonzero, so b can never
// clear a's. The two flags are ORed.
void MergeFaults(FaultSet* a, const FaultSet& b) {
    a->fails.insert(a->fails.end(), b.fails.begin(), b.fails.end());
    if (b.memoryFullAt) {
        a->memoryFullAt = b.memoryFullAt;
        a->memoryFullPartial = b.memoryFullPartial;
    }
    if (b.disconnectAt) {
        a->disconnectAt = b.disconnectAt;
        a->disconnectPartial = b.disconnectPartial;
    }
    a->ignoreCancel = a->ignoreCancel || b.ignoreCancel;
    if (b.throttle)
        a->throttle = b.throttle;
    a->noProgress = a->noProgress || b.noProgress;
    if (b.listErrorAfter) {
        a->listErrorAfter = b.listErrorAfter;
        a->listErrorCode = b.listErrorCode;
    }
    if (b.addedStatus)
        a->addedStatus = b.addedStatus;
}

// With nth=3 and times=2, calls 3 and 4 hit. nth alone gives count 1, and times alone starts at
// call 1.
bool FailRuleHits(const FailRule& r, std::uint32_t n) {
    if (r.nth == 0 && r.times == 0)
        return true;
    const std::uint64_t first = r.nth ? r.nth : 1;
    const std::uint64_t count = r.times ? r.times : 1;
    return n >= first && n < first + count;
}

// Case-insensitive match where '?' takes any one character and '*' any run. On a mismatch after a
// '*', the '*' takes one more character and matching resumes there. For "*.jpg" against "a.JPG",
// the '*' first takes nothing and the '.' fails on "a". The '*' then takes "a", and ".JPG"
// matches. Trailing stars match the empty rest, and an empty glob matches only empty text.
bool GlobMatch(const std::string& glob, const std::string& text) {
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    std::size_t g = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (g < glob.size() && (glob[g] == '?' || lower(glob[g]) == lower(text[t]))) {
            ++g;
            ++t;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            mark = t;
        } else if (star != std::string::npos) {
            g = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

} // namespace kestrune::conasim
