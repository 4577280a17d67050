#include "platform/conapi/cli/PhoneCommand.h"

#include <iostream>

int main(int argc, char** argv) {
    return kestrune::conasim::RunPhoneCommand(std::vector<std::string>(argv + 1, argv + argc),
                                              std::cout, std::cerr);
}
