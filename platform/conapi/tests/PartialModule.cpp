// A connectivity module that has only one of the API's functions, for the
// loader's missing-function answer.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t DMAPI_Initialize(std::uint32_t,
                                                                                 std::uint32_t) {
    return 0;
}
