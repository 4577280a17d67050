#pragma once
// Shows the progress of the exit wait (the idle seconds) and tells whether
// the user gave up waiting.
#include "platform/win/WinTypes.h"

namespace kestrune {

class IShutdownCounter {
public:
    virtual ~IShutdownCounter() = default;
    virtual void SetPos(int pos) = 0;
    virtual void SetRange(int min, int max) = 0;
    virtual BOOL IsCancelled() = 0;
};

} // namespace kestrune
