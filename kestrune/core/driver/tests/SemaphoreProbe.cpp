// Exits 0 when it could take the single-instance guard, 1 when not: a
// second kestrune process as far as the guard is concerned.
#include "kestrune/core/driver/DriverSemaphore.h"

int main() {
    return kestrune::AcquireDriverSemaphore() ? 0 : 1;
}
