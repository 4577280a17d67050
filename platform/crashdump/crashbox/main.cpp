// kestrune-crashbox: shows the message of a crashed program. The crashed
// program starts it and waits until it ends.
#include "platform/crashdump/crashbox/CrashBoxSink.h"

#include <iostream>

int main(int argc, char** argv) {
    kestrune::crashdump::StreamCrashBoxSink sink(std::cerr);
    return kestrune::crashdump::RunCrashBox(argc, argv, sink, std::cerr);
}
