/*
 * Maps a sync interval index to seconds with a switch; index 3 and every unlisted index fall
 * through to the default of 600.
 */
#include "kestrunempipe/accounts/SeekTime.h"

namespace kestrune::mpipe {

std::uint32_t SeekTimeToSeconds(std::uint32_t seekTime) {
    switch (seekTime) {
    case 0:
        return 60;
    case 1:
        return 120;
    case 2:
        return 300;
    case 4:
        return 1800;
    case 5:
        return 3600;
    case 6:
        return 14400;
    case 7:
        return 28800;
    default:
        return 600;
    }
}

} // namespace kestrune::mpipe
