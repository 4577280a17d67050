/*
 * Tests the record of listed folders. A listing stands for one folder under one service number
 * until its requested time passes, and that time is capped at MAX_STANDING. Forget drops a folder
 * together with every path beneath it. JoinQuery and EndQuery let several lookups of one folder
 * share a single query.
 */
#include "platform/fsd/daemon/FsdListings.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrune;
using namespace kestrune::fsd;
using namespace std::chrono_literals;

namespace {

// A fixed point one hour past the clock's epoch, so every test can add offsets to it.
const FsdListings::Clock::time_point T{std::chrono::hours(1)};

TEST(FsdListings, AListingStandsForItsTimeUnderItsServiceOnly) {
    FsdListings l;
    l.Listed("P/a", 7, 2s, T);
    EXPECT_TRUE(l.Stands("P/a", 7, T + 1999ms));
    // The end is exclusive: listed at T for 2s, the listing still stands at T + 1999ms but no
    // longer at T + 2s.
    EXPECT_FALSE(l.Stands("P/a", 7, T + 2s));
    EXPECT_FALSE(l.Stands("P/a", 8, T)) << "another service, or the same after a STOP";
    EXPECT_FALSE(l.Stands("P", 7, T)) << "the folder above was not listed";
    l.Listed("P/a", 7, 0ms, T);
    EXPECT_FALSE(l.Stands("P/a", 7, T)) << "a listing that broke off vouches for nothing";
    l.Listed("P/b", 7, 100h, T);
    // Asking for 100h still yields no more than MAX_STANDING, so at T + MAX_STANDING the listing
    // has already lapsed.
    EXPECT_FALSE(l.Stands("P/b", 7, T + FsdListings::MAX_STANDING));
}

TEST(FsdListings, ForgettingAFolderForgetsWhatLiesBelowItOnly) {
    FsdListings l;
    // The siblings share the text "P/a" but not the whole component, so forgetting must match by
    // path component, not by string prefix.
    for (const char* f : {"P", "P/a", "P/a/b", "P/a/b/c", "P/a b", "P/a.txt", "P/ab", "P/a0"}) {
        l.Listed(f, 1, 10s, T);
    }
    l.Forget("P/a");
    for (const char* gone : {"P/a", "P/a/b", "P/a/b/c"}) {
        EXPECT_FALSE(l.Stands(gone, 1, T)) << gone;
    }
    for (const char* kept : {"P", "P/a b", "P/a.txt", "P/ab", "P/a0"}) {
        EXPECT_TRUE(l.Stands(kept, 1, T)) << kept;
    }
}

TEST(FsdListings, LookupsOfOneFolderJoinTheQueryOnItsWay) {
    FsdListings l;
    std::vector<NTSTATUS> ran;
    const auto waiter = [&ran](const HandUpResult& r) { ran.push_back(r.Status); };
    // JoinQuery returns false to the lookup that must send the query, and true to any later lookup
    // that waits on it.
    EXPECT_FALSE(l.JoinQuery("P/a", waiter)) << "the first sends the query";
    EXPECT_TRUE(l.JoinQuery("P/a", waiter));
    EXPECT_TRUE(l.JoinQuery("P/a", waiter));
    EXPECT_FALSE(l.JoinQuery("P/b", waiter)) << "another folder has its own";
    const HandUpResult answered{HandUpResult::Kind::Answered, 5};
    for (auto& w : l.EndQuery("P/a")) {
        w(answered);
    }
    // Only the two lookups that joined are handed back by EndQuery; the sender is not among them.
    EXPECT_EQ(ran, (std::vector<NTSTATUS>{5, 5}));
    EXPECT_FALSE(l.JoinQuery("P/a", waiter)) << "a later miss sends a query of its own";
    // P/b only ever had its sender, so nobody waits on it.
    EXPECT_TRUE(l.EndQuery("P/b").empty());
}

} // namespace
