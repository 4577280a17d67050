// Which of the drive's new items a listing holds back from the phone.
#include "kestrune/phone/nokfs/NokCaseTwins.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

std::vector<std::string> Held(const std::vector<std::string>& phone,
                              const std::vector<std::string>& candidates) {
    std::vector<std::string> out;
    for (const HeldTwin& h : FindHeldCaseTwins(phone, candidates)) {
        out.push_back(h.name + ">" + h.twin);
    }
    return out;
}

TEST(CaseTwins, TwinsOfThePhoneAndOfEachOtherAreHeldTheSameWayEveryTime) {
    struct Case {
        std::vector<std::string> phone, candidates, held;
    } cases[] = {
        // The phone's spelling is its item; the other spelling is held.
        {{"Notes.txt"}, {"notes.txt", "a.txt"}, {"notes.txt>Notes.txt"}},
        {{"Notes.txt"}, {"Notes.txt"}, {}},
        // New twins: the first in byte order goes, in any order given.
        {{},
         {"notes.txt", "Notes.txt", "NOTES.TXT"},
         {"notes.txt>NOTES.TXT", "Notes.txt>NOTES.TXT"}},
        {{}, {"Dir", "dir"}, {"dir>Dir"}},
        // Once the first is on the phone, the rest stay held as its twins.
        {{"NOTES.TXT"}, {"notes.txt", "Notes.txt"}, {"notes.txt>NOTES.TXT", "Notes.txt>NOTES.TXT"}},
        // Letters beyond ASCII fold too; other names are left alone.
        {{"\xC3\x84pfel"}, {"\xC3\xA4PFEL", "a.txt~", "A.txt"}, {"\xC3\xA4PFEL>\xC3\x84pfel"}},
        {{"a.txt"}, {"a.txt~", "b.txt"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Held(c.phone, c.candidates), c.held)
            << ::testing::PrintToString(c.phone) << " " << ::testing::PrintToString(c.candidates);
    }
}

} // namespace
} // namespace kestrune
