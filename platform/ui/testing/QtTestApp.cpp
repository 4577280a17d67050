#include "platform/ui/testing/QtTestApp.h"

// Font set-up of the desktop libraries under Qt keeps a few blocks for the
// life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kestrune::ui::testing {

void LinkQtTestSupport() {}

} // namespace kestrune::ui::testing
