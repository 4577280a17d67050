// kestrune-reg: reads and writes the settings registry from the command line.
// Run by hand or by scripts: kestrune-reg add|query|delete KEY ... (usage when run without).
#include "platform/registry/RegCommand.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return kestrune::RunRegCommand(args, std::cout, std::cerr);
}
