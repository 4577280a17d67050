#pragma once
// Case twins: names that differ in letter case only. The drive keeps them
// apart, the phone takes them for one name, so that sending both would put
// one over the other on the phone. Twins made while the engine was not
// running meet the phone at the next listing of their folder.
#include <string>
#include <vector>

#include "platform/conapi/ConaApi.h"

namespace kestrune {

// A drive item held back from the phone, and the name it is a twin of.
struct HeldTwin {
    std::string name;
    std::string twin;
};

// Of the drive's items that are about to go to the phone (candidates: items
// the phone did not list under their own name), those held back: an item
// whose twin the phone listed (phoneNames: every name of the folder's
// listing), and of items that are twins of one another all but the first in
// byte order, which goes alone. The same names give the same answer at every
// listing, and once the one sent is on the phone the others stay held as
// twins of it. In the order of candidates.
std::vector<HeldTwin> FindHeldCaseTwins(const std::vector<std::string>& phoneNames,
                                        const std::vector<std::string>& candidates);

// What the phone folder phoneFolder (through the open file system handle)
// holds beside any item of exactly the name: an item whose name differs from
// it in letter case only, none, or nobody can tell (the folder cannot be
// listed). A replace must not move the phone's item of name out of the way
// unless there is none: the phone would not give the name back.
enum class OtherSpelling { None, Held, Unknown };
OtherSpelling FindOtherSpelling(ConaApi& api, FSHANDLE handle, const std::string& phoneFolder,
                                const std::string& name);

} // namespace kestrune
