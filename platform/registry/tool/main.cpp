// kestrune-reg: reads and writes the registry from the command line.
#include "platform/registry/RegCommand.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return kestrune::RunRegCommand(args, std::cout, std::cerr);
}
