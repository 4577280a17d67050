/*
 * Keeps every display call as a text event under one mutex, with the last status and busy flag
 * beside them, for tests to read back whole, since the last Take, or as balloons only.
 * LogCollector switches the application log on, collects its text and splits it into lines without
 * time stamps.
 */
#include "kestrune/phone/nokfs/testing/RecordingDisplay.h"

#include "kestrune/core/log/CApplicationLog.h"

namespace kestrune::testing {

void RecordingDisplay::Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<std::string> RecordingDisplay::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingDisplay::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // taken_ marks how far Take has read: e.g. 5 events with taken_ 3 return the last 2 and set
    // taken_ to 5.
    std::vector<std::string> out(events_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                 events_.end());
    taken_ = events_.size();
    return out;
}

std::vector<std::string> RecordingDisplay::Balloons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& e : events_) {
        // rfind from position 0 tests only for the prefix; substr(8) drops "balloon " itself.
        if (e.rfind("balloon ", 0) == 0) {
            out.push_back(e.substr(8));
        }
    }
    return out;
}

std::string RecordingDisplay::LastStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool RecordingDisplay::Busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

void RecordingDisplay::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    // Resetting taken_ keeps Take within the emptied list.
    taken_ = 0;
}

void RecordingDisplay::SetConnected() {
    Add("connected");
}

void RecordingDisplay::SetDisconnected() {
    Add("disconnected");
}

void RecordingDisplay::SetStatusText(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = text;
    }
    Add("status " + text);
}

BOOL RecordingDisplay::IsBusy() {
    return Busy() ? TRUE : FALSE;
}

void RecordingDisplay::SetBusy(BOOL busy) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = busy != FALSE;
    }
    Add(busy ? "busy 1" : "busy 0");
}

void RecordingDisplay::ShowBalloon(const std::string& text, DWORD, DWORD) {
    Add("balloon " + text);
}

LogCollector::LogCollector() {
    // The receiver is removed again in the destructor, so the log never keeps a pointer to a
    // destroyed collector.
    CApplicationLog::Instance().Enable(TRUE);
    CApplicationLog::Instance().SetReceiver(this);
}

LogCollector::~LogCollector() {
    CApplicationLog::Instance().SetReceiver(nullptr);
}

void LogCollector::Receive(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
}

std::vector<std::string> LogCollector::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Lines end in "\r\n"; the last may have none, and pos steps over the two end bytes.
    while (pos < text_.size()) {
        std::size_t end = text_.find("\r\n", pos);
        if (end == std::string::npos) {
            end = text_.size();
        }
        std::string line = text_.substr(pos, end - pos);
        // "dd.mm.yyyy hh:mm:ss " comes first.
        const std::size_t stamp = line.find(' ', line.find(' ') + 1);
        out.push_back(stamp == std::string::npos ? line : line.substr(stamp + 1));
        pos = end + 2;
    }
    return out;
}

bool LogCollector::Contains(const std::string& line) const {
    // Each call splits the collected text into lines afresh.
    for (const std::string& l : Lines()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

bool LogCollector::ContainsText(const std::string& part) const {
    for (const std::string& l : Lines()) {
        if (l.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace kestrune::testing
