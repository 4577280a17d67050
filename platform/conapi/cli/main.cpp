// kestrune-phone: creates, attaches, detaches and lists simulated phones and sets their faults.
// Run by hand, the demo and tests: kestrune-phone create|attach|detach|list|fault|clear-faults ...
#include "platform/conapi/cli/PhoneCommand.h"

#include <iostream>

int main(int argc, char** argv) {
    return kestrune::conasim::RunPhoneCommand(std::vector<std::string>(argv + 1, argv + argc),
                                              std::cout, std::cerr);
}
