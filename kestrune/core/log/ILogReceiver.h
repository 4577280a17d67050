#pragma once
// Consumer of application log lines (the log window).
namespace kestrune {

class ILogReceiver {
public:
    virtual ~ILogReceiver() = default;

    // Takes one or more complete lines, each ending in "\r\n". The text
    // belongs to the caller and is valid only during the call.
    //
    // Runs on the writing thread with the log's lock held: copy the text and
    // hand it on (a window posts it to its own thread), never wait on another
    // thread that may write to the log. Lines written to the log from inside
    // this call are dropped.
    virtual void Receive(const char* text) = 0;
};

} // namespace kestrune
