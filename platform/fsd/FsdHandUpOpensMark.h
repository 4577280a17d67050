#pragma once
// The mark of a file in the backing folder whose opens the service wants to
// see at all times: kestrunefsd hands an open of a file that carries this
// extended attribute (or the no-offline mark, FsdOfflineMarks.h) up to the
// service even while the service's listing of its folder stands, when it
// otherwise answers opens there on its own. The service sets the mark on a
// file it has work to do for at its next open (content to fetch) and
// removes it once that is done; its value does not matter. The daemon knows
// nothing of why a file is marked.
namespace kestrune::fsd {

inline constexpr const char* FSD_HAND_UP_OPENS_XATTR_NAME = "user.kestrunefsd.hand-up-opens";

} // namespace kestrune::fsd
