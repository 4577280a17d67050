#pragma once
// A fresh KESTRUNE_ROOT for one test (the shared one, under the name the
// mail feed's tests use), and a fixed time zone for local-time code.
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"

#include <string>

namespace kestrune::mpipe::testing {

class TempRoot : public paths::testing::TempRoot {
public:
    const std::string& Path() const { return path(); }
};

using paths::testing::ScopedTimeZone;

} // namespace kestrune::mpipe::testing
